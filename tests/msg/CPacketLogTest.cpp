#include "msg/CNullProtocol.h"
#include "msg/CPacketLog.h"
#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// A protocol of index 7 that sends what it is given.
class Sender : public CProtocol {
public:
  explicit Sender(CProtocolPort* port) : CProtocol(port) {}
  void Decode(CBitStream&, const PacketHeader&) override {}
  uint32_t GetIndex() const override { return 7; }
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each packet's header as it went out or came in, with its time and the check's result; a body
// never reaches the log.
TEST(PacketLog, KeepsTheHeadersOfWhatWentOutAndCameIn) {
  FakePacketPort port;
  Sender sender(&port);
  port.Register(&sender);
  const int64_t before = NowMs();
  // Out: length 19, protocol 7, channel 0, type 6, body 04, CRC.
  Bytes out{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x04, 0x7A, 0x60};
  CBitStream stream(out.data(), static_cast<uint32_t>(out.size() * 8));
  stream.SetPos(static_cast<uint32_t>(out.size() * 8));
  sender.Send(stream);
  // In: a control reply of type 7, one with a damaged CRC, and one too short for a header.
  Bytes good = Frame(7, 7, {0, 0, 110, 0, 7}, 3);
  Bytes damaged = Frame(2, 9, {1, 2});
  damaged.back() ^= 0xFF;
  EXPECT_EQ(port.Receive(good), 0u);
  EXPECT_EQ(port.Receive(damaged), ProtocolError::kMessageCrcError);
  EXPECT_EQ(port.Receive({0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x02, 0x00}), ProtocolError::kBufferSizeError);
  const int64_t after = NowMs();

  const std::vector<CPacketLog::Entry> entries = port.GetPacketLog().Entries();
  ASSERT_EQ(entries.size(), 4u);
  const auto expect = [](const CPacketLog::Entry& e, CPacketLog::Direction direction, uint32_t length, uint32_t index,
                         uint32_t channel, uint32_t type, uint32_t bytes, uint32_t result) {
    EXPECT_EQ(e.direction, direction);
    EXPECT_EQ(e.length, length);
    EXPECT_EQ(e.protocolIndex, index);
    EXPECT_EQ(e.channel, channel);
    EXPECT_EQ(e.messageType, type);
    EXPECT_EQ(e.bytes, bytes);
    EXPECT_EQ(e.result, result);
  };
  expect(entries[0], CPacketLog::Direction::Sent, 19, 7, 0, 6, 19, 0);
  expect(entries[1], CPacketLog::Direction::Received, 23, 7, 3, 7, 23, 0);
  expect(entries[2], CPacketLog::Direction::Received, 20, 2, 0, 9, 20, ProtocolError::kMessageCrcError);
  // The length field and the protocol index arrived; the rest of the header did not.
  expect(entries[3], CPacketLog::Direction::Received, 0x30, 2, 0, 0, 9, ProtocolError::kBufferSizeError);
  for (const CPacketLog::Entry& e : entries) {
    EXPECT_GE(e.timeMs, before);
    EXPECT_LE(e.timeMs, after);
  }
  port.Unregister(&sender);
}

TEST(PacketLog, KeepsOnlyTheLastPackets) {
  CPacketLog log;
  for (uint32_t n = 0; n < CPacketLog::kCapacity + 10; ++n) {
    const Bytes header{0,         0, 0, 18, 0, 0, 0, 2, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                       uint8_t(n)};
    log.Note(CPacketLog::Direction::Sent, header.data(), static_cast<uint32_t>(header.size()));
  }
  const std::vector<CPacketLog::Entry> entries = log.Entries();
  ASSERT_EQ(entries.size(), CPacketLog::kCapacity);
  EXPECT_EQ(entries.front().messageType, 10u);
  EXPECT_EQ(entries.back().messageType, CPacketLog::kCapacity + 9);
}

} // namespace
