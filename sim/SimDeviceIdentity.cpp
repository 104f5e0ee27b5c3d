#include "sim/SimDeviceIdentity.h"

#include <cerrno>

namespace Sim {

SimReply SimReply::Stall() { return SimReply{EPIPE, {}}; }

SimReply SimReply::Bytes(std::vector<std::uint8_t> data) { return SimReply{0, std::move(data)}; }

} // namespace Sim
