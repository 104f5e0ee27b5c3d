/*
 * Joins the packet framing to a USB port: it writes packets out, and turns the USB events that
 * come back into protocol calls and events for the listener. Received data goes through Decode to
 * the protocol of its index, and a finished write goes back to its sender. Failures are translated
 * to protocol codes and broadcast, with a text posted for the listener. The flag m_removed, set
 * from a removal until the next opening, keeps failed transfers of a device that has gone from
 * being reported as errors.
 */
#include "msg/CUSBPacketPort.h"

#include "msg/CPortEvent.h"
#include "msg/CProtocol.h"
#include "usb/CUSBEvent.h"
#include "usb/CUSBManHandler.h"
#include "usb/CUSBPort.h"

using namespace Ostra::USB;

namespace {

// The id of every event the port posts.
constexpr int kPortEventId = -1;
constexpr uint32_t kBitsPerByte = 8;
// USB results that no code names keep the distance of the named ones to their protocol codes.
constexpr int64_t kUSBToProtocol =
    int64_t{ProtocolError::kUSBOpenFailed} - static_cast<int32_t>(USBResultCode::OpenFailed);

wxString FromUTF8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

} // namespace

wxBEGIN_EVENT_TABLE(CUSBPacketPort, CUSBEvtHandler) EVT_USB_DATA_EVENT(EVT_USB_READ_DONE, CUSBPacketPort::OnReadDone)
    EVT_USB_DATA_EVENT(EVT_USB_WRITE_DONE, CUSBPacketPort::OnWriteDone)
        EVT_USB_DATA_EVENT(EVT_USB_INTERRUPT_DATA, CUSBPacketPort::OnInterruptData)
            EVT_USB_RESULT_EVENT(EVT_USB_PORT_ERROR, CUSBPacketPort::OnUSBPortError)
                EVT_USB_EVENT(EVT_USB_PORT_OPENED, CUSBPacketPort::OnPortOpened)
                    EVT_USB_EVENT(EVT_USB_PORT_REMOVED, CUSBPacketPort::OnPortRemoved)
                        EVT_USB_NOTICE_EVENT(EVT_USB_PORT_NOTICE, CUSBPacketPort::OnPortNotice) wxEND_EVENT_TABLE()

                            CUSBPacketPort::CUSBPacketPort(CUSBManHandler& manager, const USBDeviceSelector& selector,
                                                           wxEvtHandler* listener)
    : CUSBEvtHandler(listener, kPortEventId), m_manager(manager) {
  m_manager.PushHandler(this);
  // Both paths leave m_usbPort set, so the other methods use it without a null check.
  try {
    m_usbPort = m_manager.CreatePort(selector, this, kPortEventId);
  } catch (const XUSBException& error) {
    // The instrument is present but cannot be opened now: rather than fail the whole program,
    // say why and wait for it to be plugged in again. The protocols register after this
    // constructor, so they hear of it from the event loop, the way a later failed opening comes.
    m_usbPort = m_manager.CreateUnattachedPort(selector, this, kPortEventId);
    auto failed = std::make_unique<CUSBResultEvent>(EVT_USB_PORT_ERROR, kPortEventId);
    failed->SetResult(error.GetResult());
    // QueueEvent takes ownership of the event, hence the release. OnUSBPortError handles it once
    // the event loop runs.
    QueueEvent(failed.release());
  }
}

CUSBPacketPort::~CUSBPacketPort() {
  m_manager.RemoveHandler(this);
  // The USB port was given this object as its event handler, so it is destroyed here, while the
  // object is still whole, and not later with the members.
  m_usbPort.reset();
}

// Translates the named results one by one and shifts the unnamed ones by a fixed distance.
// USBCodeFromProtocol goes back by subtracting that distance alone, so each named pair within its
// range must keep the same distance, or GetErrorText would describe a different failure.
uint32_t CUSBPacketPort::ProtocolCodeFromUSB(USBResultCode usbCode) {
  // No default: a new USB code is a compiler warning here until it has its protocol code.
  switch (usbCode) {
  case USBResultCode::Success:
    return ProtocolError::kNone;
  case USBResultCode::OpenFailed:
    return ProtocolError::kUSBOpenFailed;
  case USBResultCode::AlreadyOpened:
    return ProtocolError::kUSBAlreadyOpened;
  case USBResultCode::ReadCancelled:
    return ProtocolError::kUSBReadCancelled;
  case USBResultCode::WriteCancelled:
    return ProtocolError::kUSBWriteCancelled;
  case USBResultCode::ReadAlreadyPending:
    return ProtocolError::kUSBReadAlreadyPending;
  case USBResultCode::InterruptCancelled:
    return ProtocolError::kUSBInterruptCancelled;
  case USBResultCode::ReadFailed:
    return ProtocolError::kUSBReadFailed;
  case USBResultCode::WriteFailed:
    return ProtocolError::kUSBWriteFailed;
  case USBResultCode::InterruptReadFailed:
    return ProtocolError::kUSBInterruptReadFailed;
  case USBResultCode::InternalError:
    return ProtocolError::kUSBInternalError;
  case USBResultCode::NoMatchingOverlapped:
    return ProtocolError::kUSBNoMatchingOverlapped;
  case USBResultCode::UndefinedProduct:
    return ProtocolError::kUSBUndefinedProduct;
  case USBResultCode::DeviceNotSupported:
    return ProtocolError::kUSBDeviceNotSupported;
  case USBResultCode::PostMessageFailed:
    return ProtocolError::kUSBPostMessageFailed;
  case USBResultCode::WaitFailed:
    return ProtocolError::kUSBWaitFailed;
  case USBResultCode::BuildDeviceListFailed:
    return ProtocolError::kUSBBuildDeviceListFailed;
  case USBResultCode::RegisterEventFailed:
    return ProtocolError::kUSBRegisterEventFailed;
  case USBResultCode::UnregisterEventFailed:
    return ProtocolError::kUSBUnregisterEventFailed;
  case USBResultCode::CompletionPortFailed:
    return ProtocolError::kUSBCompletionPortFailed;
  case USBResultCode::UnknownError:
  case USBResultCode::NoResult:
    return ProtocolError::kUSBOtherFailure;
  }
  // A value no code names: those just above the named ones keep their place up to kUSBLastResult.
  const int64_t code = static_cast<int32_t>(usbCode) + kUSBToProtocol;
  // The sum is held in 64 bits, so a negative or very large USB value cannot wrap into the
  // accepted range. An unnamed value that lands among or below the named codes is not kept either.
  if (code > ProtocolError::kUSBCompletionPortFailed && code <= ProtocolError::kUSBLastResult)
    return static_cast<uint32_t>(code);
  return ProtocolError::kUSBOtherFailure;
}

USBResultCode CUSBPacketPort::USBCodeFromProtocol(uint32_t protocolCode) {
  if (protocolCode == ProtocolError::kNone)
    return USBResultCode::Success;
  // For example, kUSBOpenFailed + 2 becomes OpenFailed + 2. Codes outside this range, other than
  // kNone, have no USB counterpart and give NoResult.
  if (protocolCode >= ProtocolError::kUSBOpenFailed && protocolCode <= ProtocolError::kUSBLastResult)
    return static_cast<USBResultCode>(protocolCode - kUSBToProtocol);
  return USBResultCode::NoResult;
}

// The USB exception ends here. The caller gets no result back and learns of a failure through the
// OnError broadcast, which runs before this method returns.
void CUSBPacketPort::SendSync(CProtocol&, CBitStream& stream) {
  try {
    m_usbPort->WriteSync(stream.GetData(), stream.GetPos() / kBitsPerByte);
  } catch (const XUSBException& error) {
    ReportUSBFailure(error.GetResult());
  }
}

void CUSBPacketPort::SendAsync(CProtocol& protocol, CBitStream& stream) {
  try {
    // The sender's address travels with the write as its context and comes back in OnWriteDone. If
    // the write cannot even start, the error is broadcast at once, so a protocol may receive
    // OnError from inside its own Send.
    m_usbPort->WriteAsync(stream.GetData(), stream.GetPos() / kBitsPerByte, reinterpret_cast<uintptr_t>(&protocol));
  } catch (const XUSBException& error) {
    ReportUSBFailure(error.GetResult());
  }
}

// The value dates from the last opening that supplied device information; a removal does not reset
// it.
uint32_t CUSBPacketPort::GetMaxPacketSize() const { return m_maxPacketSize; }

std::string CUSBPacketPort::GetErrorText(const ProtocolError& error) const {
  return USBResultText({USBCodeFromProtocol(error.code), error.detail});
}

bool CUSBPacketPort::IsDeviceOpen() const { return m_usbPort->IsOpen(); }

bool CUSBPacketPort::IsDeviceGone(const ProtocolError& error) const {
  // The full qualification is needed: the bare name would find this member function instead of the
  // USB one.
  return Ostra::USB::IsDeviceGone({USBCodeFromProtocol(error.code), error.detail});
}

std::optional<PortDeviceInfo> CUSBPacketPort::GetDeviceInfo() const {
  const CUSBDeviceInfo* info = m_usbPort->GetDeviceInfo();
  if (info == nullptr)
    return std::nullopt;
  return PortDeviceInfo{info->GetFirmwareVersion(), info->GetFirmwareBuild(), info->GetProductName(),
                        info->GetSerialNumber(),    info->GetFirmwareKind(),  info->Describe()};
}

// Binds the USB port to the serial number of the present device, or replaces the binding with an
// empty serial when keep is false. A serial that is empty or still the default of
// USBDeviceInfoValues cannot tell one instrument from another, so it is not bound; the request
// then changes nothing, as it does without device information.
void CUSBPacketPort::KeepToCurrentDevice(bool keep) {
  const CUSBDeviceInfo* info = m_usbPort->GetDeviceInfo();
  if (!keep)
    m_usbPort->BindToSerial(std::string());
  else if (info != nullptr && info->GetSerialNumber() != USBDeviceInfoValues().serialNumber &&
           !info->GetSerialNumber().empty())
    m_usbPort->BindToSerial(info->GetSerialNumber());
}

void CUSBPacketPort::OnReadDone(CUSBDataEvent& event) {
  if (event.GetResult().code != USBResultCode::Success) {
    // Once the device has gone, a failed read is expected, and the protocols hear of the removal
    // through OnDisconnected.
    if (m_removed)
      return;
    ReportUSBFailure(event.GetResult());
    return;
  }
  // Without data the length is forced to 0, whatever the event says, and Decode refuses the packet
  // as too short.
  DecodeReceived(event.GetData(), event.GetData() != nullptr ? event.GetLength() : 0);
}

void CUSBPacketPort::DecodeReceived(uint8_t* data, uint32_t length) {
  // Gives the stream a valid address when there is no data. It is a single byte, so a null pointer
  // must come with length 0, as OnReadDone ensures.
  uint8_t none = 0;
  CBitStream stream(data != nullptr ? data : &none, length * kBitsPerByte);
  const uint32_t result = Decode(stream);
  if (result == ProtocolError::kNone)
    return;
  const ProtocolError error{result, 0};
  // A refused packet is not passed on for handling again; every protocol hears of the error, since
  // a damaged header cannot tell reliably whose packet it was.
  BroadcastError(error);
  PostPortEvent(EVT_PORT_ERROR, FromUTF8(ErrorText(error)));
}

void CUSBPacketPort::OnWriteDone(CUSBDataEvent& event) {
  if (event.GetResult().code != USBResultCode::Success) {
    if (m_removed)
      return;
    ReportUSBFailure(event.GetResult());
    return;
  }
  // The sender may have been unregistered and deleted while its write was out (an update's
  // engines come and go): only a protocol still registered hears of the completion.
  auto* sender = reinterpret_cast<CProtocol*>(event.GetContext());
  // IsRegistered only compares addresses, so the pointer is not followed until it has been found
  // in a slot.
  if (sender != nullptr && IsRegistered(sender))
    sender->OnSendComplete();
}

// Interrupt data that arrives without error is not used; only failures while the device is present
// are passed on.
void CUSBPacketPort::OnInterruptData(CUSBDataEvent& event) {
  if (event.GetResult().code != USBResultCode::Success && !m_removed)
    ReportUSBFailure(event.GetResult());
}

// Every result reaches the listener as text, but protocols hear only of the two opening failures,
// and through OnOpenFailed, not OnError.
void CUSBPacketPort::OnUSBPortError(CUSBResultEvent& event) {
  const USBResult& result = event.GetResult();
  // Only an opening fails with these; the protocols learn why the instrument they wait for is
  // not theirs.
  if (result.code == USBResultCode::AlreadyOpened || result.code == USBResultCode::OpenFailed)
    BroadcastOpenFailed({ProtocolCodeFromUSB(result.code), result.systemError});
  PostPortEvent(EVT_PORT_ERROR, FromUTF8(USBResultText(result)));
}

void CUSBPacketPort::OnPortOpened(CUSBEvent&) {
  const CUSBDeviceInfo* info = m_usbPort->GetDeviceInfo();
  // Before the protocols hear of it, so that they may size their buffers when they do.
  if (info != nullptr)
    m_maxPacketSize = info->GetMaxPacketSize();
  // From here on, failed transfers count as errors again.
  m_removed = false;
  BroadcastConnected();
  PostPortEvent(EVT_PORT_CONNECTED, info != nullptr ? FromUTF8(info->GetProductName()) : wxString());
}

void CUSBPacketPort::OnPortRemoved(CUSBEvent&) {
  // Set before the broadcast, so that the flag already holds while the protocols react. Transfers
  // still out then end without an error report.
  m_removed = true;
  BroadcastDisconnected();
  PostPortEvent(EVT_PORT_DISCONNECTED, wxString());
}

// The cases are tested by priority: a reason for being unavailable wins over an unmatched device
// and leaves the notice's kind at its default. With neither present, the foreign device has gone.
void CUSBPacketPort::OnPortNotice(CUSBNoticeEvent& event) {
  PortNotice notice;
  if (!event.unavailableReason.empty()) {
    notice.reason = event.unavailableReason;
  } else if (event.unmatched) {
    notice.kind = PortNotice::Kind::ForeignDevice;
    notice.vendorId = event.unmatched->vendorId;
    notice.productId = event.unmatched->productId;
    notice.manufacturer = event.unmatched->manufacturer;
    notice.product = event.unmatched->product;
    notice.listedVendorIds = event.unmatched->listedVendorIds;
  } else {
    notice.kind = PortNotice::Kind::ForeignDeviceGone;
  }
  BroadcastNotice(notice);
}

// The shared path for failed transfers. The listener's text is made from the USB result itself,
// not from the translated code, so it stays specific even where several results share
// kUSBOtherFailure.
void CUSBPacketPort::ReportUSBFailure(const USBResult& result) {
  BroadcastError({ProtocolCodeFromUSB(result.code), result.systemError});
  PostPortEvent(EVT_PORT_ERROR, FromUTF8(USBResultText(result)));
}

// Every event carries the same id, so listeners tell them apart by type; EVT_PORT_EVENT accepts
// any id.
void CUSBPacketPort::PostPortEvent(wxEventType type, const wxString& text) {
  PostUSBEvent(std::make_unique<CPortEvent>(type, kPortEventId, text));
}
