#pragma once
// One line of text for one packet of the tool's link, decoded as far as its bytes allow: the
// protocol, the message's name and its fields. For the instrument's trace, in both directions.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sim {

// Never reads outside [data, data + length). A packet whose length field or CRC is wrong says so;
// a wrong CRC does not stop the fields being shown.
std::string DescribePacket(const std::uint8_t* data, std::size_t length);

} // namespace Sim
