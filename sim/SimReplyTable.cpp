/*
 * Keeps substitute answers in two maps and looks them up, trying the control-transfer map before
 * the one keyed by I/O code.
 */
#include "sim/SimReplyTable.h"

#include "platform/DriverRequests.h"

namespace Sim {

void SimReplyTable::SetIoctlReply(std::uint32_t code, SimReply reply) { m_ioctl[code] = std::move(reply); }

void SimReplyTable::SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                    SimReply reply) {
  m_control[{requestType, request, value}] = std::move(reply);
}

void SimReplyTable::Clear() {
  m_ioctl.clear();
  m_control.clear();
}

std::optional<SimReply> SimReplyTable::Find(std::uint32_t code, const std::uint8_t* input,
                                            std::size_t inputLength) const {
  if (code == Platform::IoctlControlTransfer && inputLength >= Platform::SetupPacketSize) {
    // The value is stored low byte first: bytes 0x00, 0x01 give 0x0100. Without a match here, the
    // reply set for the whole code still applies.
    auto it = m_control.find({input[0], input[1], static_cast<std::uint16_t>(input[2] | input[3] << 8)});
    if (it != m_control.end()) {
      SimReply answer = it->second;
      const std::size_t wanted = input[6] | input[7] << 8;
      // Only a reply with status 0 is cut: 18 bytes with 8 wanted return 8, while the stored reply
      // stays whole.
      if (answer.status == 0 && answer.data.size() > wanted)
        answer.data.resize(wanted);
      return answer;
    }
  }
  auto it = m_ioctl.find(code);
  if (it != m_ioctl.end())
    return it->second;
  return std::nullopt;
}

} // namespace Sim
