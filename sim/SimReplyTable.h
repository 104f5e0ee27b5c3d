#pragma once
// What a test sets and reads of a simulated device's requests: answers in place of the device's
// own, by I/O control code or, for control transfers, by request type, request and value; and the
// record of a request received. Not locked: its device guards it.

#include "sim/SimDeviceIdentity.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace Sim {

// A request the device received, for tests that check what the host asked.
struct SimRequestRecord {
  std::uint32_t ioctlCode = 0;
  std::vector<std::uint8_t> input; // for a control transfer: the 8-byte setup packet
};

class SimReplyTable {
public:
  void SetIoctlReply(std::uint32_t code, SimReply reply);
  void SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, SimReply reply);
  void Clear();

  // The set answer to this request, a control transfer's cut to the length its setup packet asks
  // for; none when the device answers it itself.
  std::optional<SimReply> Find(std::uint32_t code, const std::uint8_t* input, std::size_t inputLength) const;

private:
  std::map<std::uint32_t, SimReply> m_ioctl;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>, SimReply> m_control;
};

} // namespace Sim
