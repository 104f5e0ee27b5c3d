#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The headers of the last packets that went out and came in, with their times, for a report to
// support after a failed update. Only the header is kept, never a packet's body: an image's data
// blocks stay out of reports. Bounded: the oldest entries give way. GUI thread only, as the port.
class CPacketLog {
public:
  static constexpr std::size_t kCapacity = 64;

  enum class Direction : uint8_t { Sent, Received };

  struct Entry {
    // Milliseconds since 1970, UTC.
    int64_t timeMs = 0;
    Direction direction = Direction::Sent;
    // The header as the bytes gave it; a received packet too short for a header keeps zeros.
    uint32_t length = 0;
    uint32_t protocolIndex = 0;
    uint32_t channel = 0;
    uint32_t messageType = 0;
    // The number of bytes that arrived (may differ from length in a damaged packet).
    uint32_t bytes = 0;
    // The framing check's result for a received packet (ProtocolError codes); 0 when it passed.
    uint32_t result = 0;
  };

  // A packet in its wire form: the header is read from its first bytes, as far as they go.
  void Note(Direction direction, const uint8_t* packet, uint32_t bytes, uint32_t result = 0);

  // The newest received packet failed a check that only its handling could make (a message whose
  // fields ran past its body).
  void SetLastReceivedResult(uint32_t result);

  // Oldest first.
  std::vector<Entry> Entries() const;
  std::size_t Size() const { return m_count; }

private:
  std::array<Entry, kCapacity> m_ring{};
  std::size_t m_next = 0;
  std::size_t m_count = 0;
};
