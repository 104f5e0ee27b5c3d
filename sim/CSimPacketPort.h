#pragma once
// The instrument's end of the packet link: the shared framing and dispatch, and a send that hands
// each finished packet to the instrument, which decides how (and whether) it goes out.

#include "msg/CPacketPort.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Sim {

class CSimPacketPort : public CPacketPort {
public:
  using Sink = std::function<void(std::vector<std::uint8_t> packet)>;

  CSimPacketPort(Sink sink, std::uint32_t maxPacketSize) : m_sink(std::move(sink)), m_maxPacketSize(maxPacketSize) {}

  void SendSync(CProtocol& protocol, CBitStream& stream) override { SendAsync(protocol, stream); }
  void SendAsync(CProtocol& protocol, CBitStream& stream) override;
  uint32_t GetMaxPacketSize() const override { return m_maxPacketSize; }
  std::string GetErrorText(const ProtocolError& error) const override;

private:
  Sink m_sink;
  std::uint32_t m_maxPacketSize;
};

} // namespace Sim
