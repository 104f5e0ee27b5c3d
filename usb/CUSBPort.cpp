/*
 * Ties one wanted device to a manager slot and turns what happens on that slot into events for a
 * sink. An attached port holds a slot number and sends its writes there; the manager's worker
 * threads call back into the port, which wraps each result in an event and posts it. When the
 * device leaves, the port gives up the slot but stays in the owner's handler chain, so a later
 * arrival event can attach it again. The atomic slot number is the state shared between the GUI
 * thread and the workers, and it is set before a slot is opened.
 */
#include "usb/CUSBPort.h"

#include "platform/SystemError.h"
#include "usb/CUSBEvent.h"
#include "usb/CUSBMan.h"
#include "usb/CUSBManHandler.h"

namespace Ostra::USB {

namespace {
// A write on a port without its device: the device has left (the port gives up its slot when the
// pass finds it gone, before its removal reaches the owner), or never came.
USBResult NoDevice() { return {USBResultCode::WriteFailed, Platform::Error::DeviceGone}; }
} // namespace

wxBEGIN_EVENT_TABLE(CUSBPort, CUSBEvtHandler) EVT_USB_EVENT(EVT_USB_DEVICE_ARRIVED, CUSBPort::OnArrivalEvent)
    wxEND_EVENT_TABLE()

        CUSBPort::CUSBPort(CUSBManHandler& owner, int s, const USBDeviceSelector& selector, wxEvtHandler* sink, int id)
    : CUSBEvtHandler(sink, id), m_owner(owner), m_manager(owner.GetManager()), m_selector(selector) {
  // Set before OpenPort, which starts the first read: a completion may reach a worker thread
  // before OpenPort returns, and its event is stamped with this number.
  m_slot.store(static_cast<std::uint8_t>(s));
  m_manager.OpenPort(s, this, true);
  // Narrows the selector to the product and interface kind just opened, so that after a removal
  // later arrivals are compared with these values.
  const CUSBDeviceInfo* record = m_manager.GetDeviceInfo(s);
  // A port asked for by serial number keeps asking for it.
  m_selector.productId = static_cast<std::int32_t>(record->GetProductId());
  m_selector.interfaceKind = static_cast<std::int32_t>(record->GetInterfaceKind());
  PostPortEvent(EVT_USB_PORT_OPENED);
  // Joined last: if OpenPort throws, the destructor does not run, and the chain would keep a
  // pointer to a port that no longer exists.
  m_owner.PushHandler(this);
}

CUSBPort::CUSBPort(CUSBManHandler& owner, const USBDeviceSelector& selector, wxEvtHandler* sink, int id)
    : CUSBEvtHandler(sink, id), m_owner(owner), m_manager(owner.GetManager()), m_selector(selector) {
  m_owner.PushHandler(this);
}

CUSBPort::~CUSBPort() {
  // Leaves the chain first, so that no arrival can attach the port while it is being torn down.
  m_owner.RemoveHandler(this);
  const int s = m_slot.load();
  if (s == NoPortSlot || !m_manager.HasDevice(s))
    return;
  try {
    m_manager.ClosePort(s);
  } catch (const XUSBException&) {
    // The slot is emptied and its handle closed all the same; nobody is left to tell.
  }
}

// Takes the arrived device if the port is free and the record matches; a serial number in
// m_binding replaces the selector's own for this test. Skip passes a declined arrival on to the
// next handler, while a taken one ends here, even if opening it fails.
void CUSBPort::OnArrivalEvent(CUSBEvent& event) {
  const int s = event.GetSlot();
  const CUSBDeviceInfo* record = m_manager.GetDeviceInfo(s);
  USBDeviceSelector wanted = m_selector;
  if (!m_binding.empty())
    wanted.serialNumber = m_binding;
  // The device may have left again before its arrival was handled.
  if (IsAttached() || record == nullptr || !m_manager.HasDevice(s) || !record->Matches(wanted)) {
    event.Skip();
    return;
  }
  m_slot.store(static_cast<std::uint8_t>(s));
  m_leftPath.clear();
  m_toldOnSocket.clear();
  try {
    m_manager.OpenPort(s, this, true);
  } catch (const XUSBException& error) {
    // Nothing was opened: the port stays free for the device's next arrival, and the failure
    // goes to the sink like any port error instead of out of the event loop.
    m_slot.store(NoPortSlot);
    PostOpenFailure(error.GetResult());
    return;
  }
  PostPortEvent(EVT_USB_PORT_OPENED);
}

// Blocks until the device has taken the data. An asynchronous write still pending is waited for
// first, and if it outlasts the manager's limit this throws WriteFailed with Timeout.
std::size_t CUSBPort::WriteSync(const std::uint8_t* data, std::size_t length) {
  const int s = m_slot.load();
  if (s == NoPortSlot)
    throw XUSBException(NoDevice());
  return m_manager.WriteSync(s, data, length);
}

// The manager hands the data pointer to the driver without copying it, so the buffer must outlive
// this call. A write cut short by closing the port posts no EVT_USB_WRITE_DONE.
void CUSBPort::WriteAsync(const std::uint8_t* data, std::size_t length, std::uintptr_t context) {
  const int s = m_slot.load();
  if (s == NoPortSlot)
    throw XUSBException(NoDevice());
  m_manager.WriteAsync(s, data, length, context);
}

// The record belongs to the slot and is destroyed when the slot is emptied, so the pointer must
// not be kept past a removal.
const CUSBDeviceInfo* CUSBPort::GetDeviceInfo() const {
  const int s = m_slot.load();
  return s == NoPortSlot ? nullptr : m_manager.GetDeviceInfo(s);
}

bool CUSBPort::IsOpen() const {
  const int s = m_slot.load();
  return s != NoPortSlot && m_manager.IsPortOpen(s);
}

void CUSBPort::PostOpenFailure(const USBResult& result) {
  auto failed = std::make_unique<CUSBResultEvent>(EVT_USB_PORT_ERROR, GetEventId(), NoSlot, this);
  failed->SetResult(result);
  PostUSBEvent(std::move(failed));
}

void CUSBPort::PostUnavailable(const std::string& reason) {
  auto notice = std::make_unique<CUSBNoticeEvent>(EVT_USB_PORT_NOTICE, GetEventId(), this);
  notice->unavailableReason = reason;
  PostUSBEvent(std::move(notice));
}

// Posts only on a change. The device is reduced to text such as "4660:22:Maker:Pad", or to empty
// text for none, and compared with the last text told. Passes that find none, pad, pad, none post
// two notices: one when the pad appears and one, with unmatched empty, when it goes.
void CUSBPort::CheckLeftSocket() {
  if (m_leftPath.empty())
    return;
  std::optional<Platform::UnmatchedDevice> found = Platform::FindUnmatchedDevice(m_leftPath);
  const std::string described = found ? std::to_string(found->vendorId) + ":" + std::to_string(found->productId) + ":" +
                                            found->manufacturer + ":" + found->product
                                      : std::string();
  if (described == m_toldOnSocket)
    return;
  m_toldOnSocket = described;
  auto notice = std::make_unique<CUSBNoticeEvent>(EVT_USB_PORT_NOTICE, GetEventId(), this);
  notice->unmatched = std::move(found);
  PostUSBEvent(std::move(notice));
}

void CUSBPort::PostPortEvent(wxEventType type) {
  PostUSBEvent(std::make_unique<CUSBEvent>(type, GetEventId(), m_slot.load(), this));
}

void CUSBPort::OnInterruptData(const USBResult& result, const std::uint8_t* data, std::size_t length) {
  auto event = std::make_unique<CUSBDataEvent>(EVT_USB_INTERRUPT_DATA, GetEventId(), m_slot.load(), this);
  event->SetResult(result);
  event->SetData(data, length);
  PostUSBEvent(std::move(event));
}

void CUSBPort::OnReadDone(const USBResult& result, const std::uint8_t* data, std::size_t length) {
  auto event = std::make_unique<CUSBDataEvent>(EVT_USB_READ_DONE, GetEventId(), m_slot.load(), this);
  event->SetResult(result);
  event->SetData(data, length);
  PostUSBEvent(std::move(event));
}

// The manager marks the write as handled only after this returns, so starting another write from
// here would wait on itself until the timeout.
void CUSBPort::OnWriteDone(const USBResult& result, std::size_t length, std::uintptr_t context) {
  auto event = std::make_unique<CUSBDataEvent>(EVT_USB_WRITE_DONE, GetEventId(), m_slot.load(), this);
  event->SetResult(result);
  // Only the byte count travels back; the written bytes are not attached.
  event->SetData(nullptr, length);
  event->SetContext(context);
  PostUSBEvent(std::move(event));
}

void CUSBPort::OnIOError(const USBResult& result) {
  auto event = std::make_unique<CUSBResultEvent>(EVT_USB_PORT_ERROR, GetEventId(), m_slot.load(), this);
  event->SetResult(result);
  PostUSBEvent(std::move(event));
}

void CUSBPort::OnDeviceGone() {
  // The path is fetched and the removal posted while m_slot still names the slot. Once it is
  // cleared, writes throw DeviceGone and the destructor leaves the slot alone.
  m_leftPath = m_manager.GetDevicePath(m_slot.load());
  m_toldOnSocket.clear();
  PostPortEvent(EVT_USB_PORT_REMOVED);
  m_slot.store(NoPortSlot);
}

} // namespace Ostra::USB
