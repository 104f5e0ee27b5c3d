#pragma once

#include "msg/CDevicePort.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The packet port of the page: packets go out through the page's WebUSB side (web/www/page.js) as
// bulk OUT transfers, and what that side reports (an instrument opened and identified, a bulk IN
// transfer received, a transfer or an opening failed, the instrument gone) comes back here from
// its promises, on the page's one thread. Failures reach the protocols as the program's USB
// packet port gives them: the same codes, the same kinds of text.
class CWebUsbPort : public CDevicePort {
public:
  // Nothing can wait in a browser: a write is always asynchronous, and its completion is simply
  // not reported to anyone.
  void SendSync(CProtocol& protocol, CBitStream& stream) override;
  // The sender's OnSendComplete follows when the transfer has ended, if it is still registered.
  void SendAsync(CProtocol& protocol, CBitStream& stream) override;
  uint32_t GetMaxPacketSize() const override { return m_maxPacketSize; }
  std::string GetErrorText(const ProtocolError& error) const override;

  bool IsDeviceOpen() const override { return m_info.has_value(); }
  std::optional<PortDeviceInfo> GetDeviceInfo() const override { return m_info; }

  // What the WebUSB side reports.
  void OnOpened(const PortDeviceInfo& info, uint32_t maxPacketSize);
  void OnOpenFailed(const std::string& reason);
  void OnRemoved();
  void OnReadDone(uint8_t* data, uint32_t length);
  void OnReadFailed(const std::string& reason);
  void OnWriteDone(uint32_t write, bool ok, const std::string& reason);

private:
  void Write(CProtocol* sender, CBitStream& stream);
  void ReportFailure(uint32_t code, const std::string& reason);

  std::optional<PortDeviceInfo> m_info;
  uint32_t m_maxPacketSize = 0;
  // From the instrument's removal to its next opening: a transfer that fails after the removal
  // tells nothing new.
  bool m_removed = false;
  uint32_t m_nextWrite = 1;
  std::map<uint32_t, CProtocol*> m_writes;
  // The text of the last failure of each code, as the browser gave its reason.
  std::map<uint32_t, std::string> m_texts;
};
