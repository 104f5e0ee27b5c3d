/*
 * Keeps the latest packet headers in a fixed ring, described by the next slot to write and the
 * number of slots in use. Note overwrites the slot at m_next, SetLastReceivedResult may amend the
 * newest received entry later, and Entries unrolls the ring into a vector.
 */
#include "msg/CPacketLog.h"

#include "msg/PacketHeader.h"
#include "msg/WallClock.h"

namespace {

constexpr uint32_t kFieldBytes = 4;

// The big-endian field at offset, or 0 when the packet ends before it.
uint32_t Field(const uint8_t* packet, uint32_t bytes, uint32_t offset) {
  // A 10-byte packet yields its fields at offsets 0 and 4; the one at 8 would need 12 bytes and
  // reads as 0.
  if (packet == nullptr || bytes < offset + kFieldBytes)
    return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < kFieldBytes; ++i)
    value = value << 8 | packet[offset + i];
  return value;
}

} // namespace

void CPacketLog::Note(Direction direction, const uint8_t* packet, uint32_t bytes, uint32_t result) {
  Entry& entry = m_ring[m_next];
  entry.timeMs = WallClockMs();
  entry.direction = direction;
  // The header's four fields, in the order the packet layout gives them.
  entry.length = Field(packet, bytes, 0);
  entry.protocolIndex = Field(packet, bytes, kFieldBytes);
  entry.channel = Field(packet, bytes, 2 * kFieldBytes);
  entry.messageType = Field(packet, bytes, 3 * kFieldBytes);
  static_assert(Packet::kHeaderSize == 4 * kFieldBytes, "the header is four 32-bit fields");
  entry.bytes = bytes;
  entry.result = result;
  m_next = (m_next + 1) % kCapacity;
  if (m_count < kCapacity)
    ++m_count;
}

void CPacketLog::SetLastReceivedResult(uint32_t result) {
  for (std::size_t i = 1; i <= m_count; ++i) {
    Entry& entry = m_ring[(m_next + kCapacity - i) % kCapacity];
    if (entry.direction == Direction::Received) {
      entry.result = result;
      return;
    }
  }
}

std::vector<CPacketLog::Entry> CPacketLog::Entries() const {
  std::vector<Entry> entries;
  entries.reserve(m_count);
  // After 70 packets m_next is 6 and m_count 64, so the oldest entry is at (6 + 64 - 64) % 64 = 6;
  // after 3 packets it is at 0.
  const std::size_t first = (m_next + kCapacity - m_count) % kCapacity;
  for (std::size_t i = 0; i < m_count; ++i)
    entries.push_back(m_ring[(first + i) % kCapacity]);
  return entries;
}
