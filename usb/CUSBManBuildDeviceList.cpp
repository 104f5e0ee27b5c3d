// Keeping the slot table in step with the devices that are plugged in.

#include "usb/CUSBMan.h"
#include "usb/USBDeviceIdentity.h"
#include "usb/USBInterfaceClass.h"

#include <exception>

namespace Ostra::USB {

std::unique_ptr<Platform::DeviceInterfaceList> CUSBMan::ListDeviceInterfaces(const Platform::Guid& interfaceClass)
{
    return Platform::DeviceInterfaceList::Open(interfaceClass);
}

bool CUSBMan::BuildDeviceList()
{
    bool result = true;
    try {
        for (const USBInterfaceClass& row : USBInterfaceClasses) {
            auto list = ListDeviceInterfaces(row.guid);
            if (!list) {
                if (m_listener)
                    m_listener->OnManagerError(USBResult{USB_BUILD_DEVICE_LIST_FAILED, Platform::GetLastError()});
                return false;
            }
            HandleRemovals(row);
            if (!HandleArrivals(row, *list))
                result = false;
        }
    } catch (...) {
        // Whatever escaped ends the pass; what was done so far stands.
    }
    return result;
}

void CUSBMan::HandleRemovals(const USBInterfaceClass& row)
{
    // Taken first: removing a port erases its entry from the list being walked.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < m_deviceList.GetCount(); ++i) {
        if (m_deviceList.GetEntry(i).interfaceClass == row.guid)
            paths.push_back(m_deviceList.GetEntry(i).devicePath);
    }
    for (const std::string& path : paths) {
        if (IsDevicePresent(row.guid, path))
            continue;
        int s = 0;
        while (s < m_slotCount && Slot(s).devicePath != path)
            ++s;
        if (s == m_slotCount)
            continue; // known without a slot: stays known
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
}

bool CUSBMan::HandleArrivals(const USBInterfaceClass& row, const Platform::DeviceInterfaceList& list)
{
    bool result = true;
    std::string member;
    for (std::size_t i = 0; list.GetMember(i, member); ++i) {
        try {
            std::string path;
            if (!GetDevicePath(row.guid, i, path))
                break;
            if (m_deviceList.IsKnown(path))
                continue;
            m_deviceList.Append(path, row.guid);

            bool held = false;
            int s = -1;
            for (int candidate = 0; candidate < m_slotCount; ++candidate) {
                const std::string& slotPath = Slot(candidate).devicePath;
                if (slotPath == path)
                    held = true;
                else if (slotPath.empty() && s < 0)
                    s = candidate;
            }
            if (held || s < 0)
                continue; // every slot taken: known, never reported

            USBDeviceInfoValues values = USBDeviceInfoValues::Defaults(row);
            QueryDevice(path, values);
            USBPortSlot& slot = Slot(s);
            slot.deviceInfo = std::make_unique<CUSBDeviceInfo>(static_cast<std::uint8_t>(s), values);
            slot.hasEvents = DeviceHasEvents(row, values.productId);
            slot.devicePath = path;
            slot.completionKey = static_cast<std::int8_t>(s);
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
