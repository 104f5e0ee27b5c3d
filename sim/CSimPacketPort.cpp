#include "sim/CSimPacketPort.h"

namespace Sim {

void CSimPacketPort::SendAsync(CProtocol&, CBitStream& stream) {
  const std::uint8_t* data = stream.GetData();
  m_sink(std::vector<std::uint8_t>(data, data + stream.GetPos() / 8));
}

std::string CSimPacketPort::GetErrorText(const ProtocolError& error) const {
  // The instrument has no transport codes of its own.
  return "error " + std::to_string(error.code);
}

} // namespace Sim
