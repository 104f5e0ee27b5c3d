#include "web/CWebUsbPort.h"

#include "msg/CProtocol.h"

#include <emscripten/emscripten.h>

// Hands one bulk OUT transfer to the page's WebUSB side, which copies the bytes at once and reports
// the transfer's end through web_write_done.
EM_JS(void, PageWrite, (uint32_t write, const uint8_t* data, uint32_t length),
      { Module.orla.write(write, HEAPU8.slice(data, data + length)); });

namespace {

constexpr uint32_t kBitsPerByte = 8;

// The USB results' texts the program gives for the same failures, the browser's reason in place
// of the system's.
const char* Prefix(uint32_t code) {
  switch (code) {
  case ProtocolError::kUSBOpenFailed:
    return "Unable to open device: ";
  case ProtocolError::kUSBReadFailed:
    return "Bulk pipe read failed: ";
  case ProtocolError::kUSBWriteFailed:
    return "Bulk pipe write failed: ";
  default:
    return "Unknown error";
  }
}

} // namespace

void CWebUsbPort::SendSync(CProtocol&, CBitStream& stream) { Write(nullptr, stream); }

void CWebUsbPort::SendAsync(CProtocol& protocol, CBitStream& stream) { Write(&protocol, stream); }

void CWebUsbPort::Write(CProtocol* sender, CBitStream& stream) {
  const uint32_t write = m_nextWrite++;
  if (sender != nullptr)
    m_writes[write] = sender;
  PageWrite(write, stream.GetData(), stream.GetPos() / kBitsPerByte);
}

std::string CWebUsbPort::GetErrorText(const ProtocolError& error) const {
  const auto found = m_texts.find(error.code);
  return found != m_texts.end() ? found->second : Prefix(error.code);
}

void CWebUsbPort::OnOpened(const PortDeviceInfo& info, uint32_t maxPacketSize) {
  // Before the protocols hear of it, so that they may size their buffers when they do.
  m_info = info;
  m_maxPacketSize = maxPacketSize;
  m_removed = false;
  BroadcastConnected();
}

void CWebUsbPort::OnOpenFailed(const std::string& reason) {
  m_texts[ProtocolError::kUSBOpenFailed] = Prefix(ProtocolError::kUSBOpenFailed) + reason;
  BroadcastOpenFailed({ProtocolError::kUSBOpenFailed, 0});
}

void CWebUsbPort::OnRemoved() {
  // The identity goes before the protocols hear of the removal, as the program's port gives up
  // its slot first.
  m_info.reset();
  m_removed = true;
  m_writes.clear();
  BroadcastDisconnected();
}

void CWebUsbPort::OnReadDone(uint8_t* data, uint32_t length) {
  uint8_t none = 0;
  CBitStream stream(data != nullptr ? data : &none, length * kBitsPerByte);
  const uint32_t result = Decode(stream);
  if (result != ProtocolError::kNone)
    BroadcastError({result, 0});
}

void CWebUsbPort::OnReadFailed(const std::string& reason) {
  if (!m_removed)
    ReportFailure(ProtocolError::kUSBReadFailed, reason);
}

void CWebUsbPort::OnWriteDone(uint32_t write, bool ok, const std::string& reason) {
  CProtocol* sender = nullptr;
  if (const auto found = m_writes.find(write); found != m_writes.end()) {
    sender = found->second;
    m_writes.erase(found);
  }
  if (!ok) {
    if (!m_removed)
      ReportFailure(ProtocolError::kUSBWriteFailed, reason);
    return;
  }
  // The sender may have been unregistered and deleted while its write was out.
  if (sender != nullptr && IsRegistered(sender))
    sender->OnSendComplete();
}

void CWebUsbPort::ReportFailure(uint32_t code, const std::string& reason) {
  m_texts[code] = Prefix(code) + reason;
  BroadcastError({code, 0});
}
