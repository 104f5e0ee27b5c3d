#pragma once

#include <cstdint>

// Layout of a packet: a 16-byte header (u32 length of the whole packet, u32 protocol index,
// u32 channel, u32 message type), the message body, and a 2-byte CRC-16 over everything before it.
namespace Packet {
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kTrailerSize = 2;
constexpr uint32_t kMinSize = kHeaderSize + kTrailerSize;
constexpr uint32_t kLengthBits = 32;
constexpr uint32_t kProtocolCount = 11; // indices 0 to 10
} // namespace Packet

// The decoded header of a received packet, as the port hands it to a protocol.
struct PacketHeader {
  uint32_t protocolIndex = 0;
  uint32_t channel = 0;
  uint32_t messageType = 0;
  uint32_t bodyLength = 0; // packet length - 18
};
