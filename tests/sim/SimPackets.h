#pragma once
// Packets of the tool's link for the instrument's tests, from header fields and body bytes
// written out in the test: u32 length, u32 protocol, u32 channel, u32 type (big-endian), the
// body, then the CRC-16 of everything before it.

#include "msg/Crc16.h"

#include <cstdint>
#include <vector>

namespace SimTest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kCtrl = 7;
constexpr std::uint32_t kIT = 2;
constexpr std::uint32_t kDisplay = 6;

inline void PutBE32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline Bytes MakePacket(std::uint32_t protocol, std::uint32_t type, const Bytes& body = {}, std::uint32_t channel = 0) {
  InitCrc16Table();
  Bytes packet;
  PutBE32(packet, static_cast<std::uint32_t>(body.size() + 18));
  PutBE32(packet, protocol);
  PutBE32(packet, channel);
  PutBE32(packet, type);
  packet.insert(packet.end(), body.begin(), body.end());
  const std::uint16_t crc = Crc16(packet.data(), static_cast<std::uint32_t>(packet.size()), kCrc16Init);
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  packet.push_back(static_cast<std::uint8_t>(crc));
  return packet;
}

inline Bytes BE32(std::uint32_t value) {
  Bytes out;
  PutBE32(out, value);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A data block: u32 count, then the bytes.
inline Bytes DataBlock(const std::uint8_t* data, std::size_t count) {
  return MakePacket(kIT, 4, Cat({BE32(static_cast<std::uint32_t>(count)), Bytes(data, data + count)}));
}

// A result answer of the image-transfer protocol.
inline Bytes Result(std::uint32_t type, std::uint16_t result) {
  return MakePacket(kIT, type, {static_cast<std::uint8_t>(result >> 8), static_cast<std::uint8_t>(result)});
}

} // namespace SimTest
