// Keeping the slot table in step with the devices that are plugged in.

#include "usb/CUSBMan.h"
#include "platform/SystemError.h"
#include "usb/USBDeviceIdentity.h"
#include "usb/USBInterfaceClass.h"

#include <exception>

namespace Ostra::USB {

std::unique_ptr<Platform::DeviceInterfaceList> CUSBMan::ListDeviceInterfaces(const Platform::Guid& interfaceClass) {
  return Platform::DeviceInterfaceList::Open(interfaceClass);
}

bool CUSBMan::BuildDeviceList() {
  bool result = true;
  m_slotWanted = false;
  m_refused = false;
  try {
    for (const USBInterfaceClass& row : USBInterfaceClasses) {
      // One listing per class serves the whole pass: its cost grows with the entries, not
      // with their square.
      auto list = ListDeviceInterfaces(row.guid);
      if (!list) {
        if (m_listener)
          m_listener->OnManagerError(USBResult{USBResultCode::BuildDeviceListFailed, Platform::GetLastError()});
        return false;
      }
      HandleRemovals(row, *list);
      if (!HandleArrivals(row, *list))
        result = false;
    }
  } catch (...) {
    // Whatever escaped ends the pass; what was done so far stands.
  }
  if (m_listener) {
    const std::string unavailable = Platform::TakeUsbUnavailableReason();
    if (!unavailable.empty())
      m_listener->OnUsbUnavailable(unavailable);
    m_listener->OnDeviceListPassEnded();
  }
  // A device found every slot taken while a later row freed one: it is offered that slot by a
  // pass of its own rather than waiting for the next change.
  if (m_slotWanted && FindFreeSlot() >= 0)
    m_window->Post(Platform::MessageDeviceChange, Platform::DeviceNodesChanged, 0);
  return result;
}

int CUSBMan::FindSlotOf(const std::string& path) const {
  for (int s = 0; s < m_slotCount; ++s) {
    if (m_slots[static_cast<std::size_t>(s)]->devicePath == path)
      return s;
  }
  return -1;
}

int CUSBMan::FindFreeSlot() const { return FindSlotOf(std::string()); }

void CUSBMan::HandleRemovals(const USBInterfaceClass& row, const Platform::DeviceInterfaceList& list) {
  // Taken first: removing a port erases its entry from the list being walked.
  std::vector<int> gone;
  for (std::size_t i = 0; i < m_deviceList.GetCount(); ++i) {
    const USBKnownDevice& entry = m_deviceList.GetEntry(i);
    if (entry.interfaceClass != row.guid)
      continue;
    const int s = FindSlotOf(entry.devicePath);
    if (s < 0)
      continue; // known without a slot: offered one again below if still listed
    const USBPortSlot& slot = Slot(s);
    const Platform::DeviceInterfaceList::Member* listed = list.Find(entry.devicePath);
    // Another file under the same name is another device; a connection that ended means the
    // device left; a port that could not be opened is offered to its owner again.
    if (listed && listed->instance == entry.instance && !slot.connectionEnded.load() && !slot.openFailed)
      continue;
    gone.push_back(s);
  }
  for (int s : gone) {
    if (IsPortOpen(s)) {
      if (CUSBPortListener* listener = Slot(s).listener.load())
        listener->OnDeviceGone();
    }
    try {
      RemovePort(s);
    } catch (const XUSBException&) {
      // The device is gone either way; its removal is still reported.
    }
    if (m_listener)
      m_listener->OnDeviceRemoval(s);
  }
  // Devices without a slot that are no longer listed are simply forgotten.
  m_deviceList.EraseIf([&](const USBKnownDevice& entry) {
    return entry.interfaceClass == row.guid && !list.Find(entry.devicePath) && FindSlotOf(entry.devicePath) < 0;
  });
}

bool CUSBMan::HandleArrivals(const USBInterfaceClass& row, const Platform::DeviceInterfaceList& list) {
  bool result = true;
  for (std::size_t i = 0; const Platform::DeviceInterfaceList::Member* member = list.GetEntry(i); ++i) {
    try {
      const std::string& path = member->path;
      const std::size_t known = m_deviceList.Find(path);
      if (known == CUSBDeviceList::NotFound) {
        m_deviceList.Append(path, row.guid, member->instance);
      } else {
        if (FindSlotOf(path) >= 0)
          continue;
        // Known without a slot: it found none free, or could not be identified. It is
        // tried again now, as whatever device now answers under the path.
        m_deviceList.SetInstance(known, member->instance);
      }

      const int s = FindFreeSlot();
      if (s < 0) {
        m_slotWanted = true;
        continue; // every slot taken: known, not reported, offered a slot when one frees
      }
      USBDeviceInfoValues values = USBDeviceInfoValues::Defaults(row);
      // A device that cannot be opened (held by another program, a stale file) or that
      // stops answering holds no slot; the next change tries it again.
      if (!QueryDevice(path, values)) {
        // Held by another program, or not this user's to open: whoever waits for a device hears
        // why it cannot have it.
        const Platform::ErrorCode error = Platform::GetLastError();
        if (error == Platform::Error::AccessDenied || error == Platform::Error::NoPermission) {
          m_refused = true;
          m_refusal = error == Platform::Error::AccessDenied ? USBResult{USBResultCode::AlreadyOpened, 0}
                                                             : USBResult{USBResultCode::OpenFailed, error};
          if (m_listener)
            m_listener->OnManagerError(m_refusal);
        }
        continue;
      }
      USBPortSlot& slot = Slot(s);
      slot.deviceInfo = std::make_unique<CUSBDeviceInfo>(static_cast<std::uint8_t>(s), values);
      slot.hasEvents = DeviceHasEvents(row, values.productId);
      slot.devicePath = path;
      slot.completionKey = static_cast<std::int8_t>(s);
      slot.openFailed = false;
      slot.connectionEnded.store(false);
      if (m_listener)
        m_listener->OnDeviceArrival(s);
    } catch (const XUSBException&) {
      result = false;
    } catch (const std::exception&) {
    }
  }
  return result;
}

} // namespace Ostra::USB
