/*
 * Checks how a packet port frames, verifies and hands out packets, over a fake transport that
 * keeps what is sent. Bytes given to Receive are checked for length, then CRC, then protocol
 * index, before they reach Decode of the protocol registered for that index; RecordingProtocol
 * notes what arrives. U16Message goes the other way, through Encode and Send to the fake's sent
 * list. The fixture registers nothing, so a test that wants delivery registers its protocol first.
 */
#include "msg/CMessage.h"
#include "msg/CNullProtocol.h"
#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A protocol that records what the port does with it. Its Decode reads readBytes body bytes.
class RecordingProtocol : public CProtocol {
public:
  // Protocols can share one log, which then shows the order of calls across them. It is not owned
  // and must outlive those calls; null means no logging.
  RecordingProtocol(CProtocolPort* port, uint32_t index, std::vector<std::string>* log = nullptr)
      : CProtocol(port), m_index(index), m_log(log) {}

  void Decode(CBitStream& stream, const PacketHeader& header) override {
    ++decoded;
    posAtDecode = stream.GetPos();
    lastHeader = header;
    for (uint32_t i = 0; i < readBytes; ++i)
      stream.Read8();
  }
  void OnSendComplete() override { Log("sent"); }
  void OnConnected() override { Log("connected"); }
  void OnDisconnected() override { Log("disconnected"); }
  void OnError(const ProtocolError& error) override { Log("error " + std::to_string(error.code)); }
  uint32_t GetIndex() const override { return m_index; }

  int decoded = 0;
  uint32_t posAtDecode = 0;
  uint32_t readBytes = 0;
  PacketHeader lastHeader;

private:
  void Log(const std::string& what) {
    if (m_log)
      m_log->push_back(std::to_string(m_index) + " " + what);
  }
  uint32_t m_index;
  std::vector<std::string>* m_log;
};

// A message of type 6 with one u16 field, the shape of the transfer end.
class U16Message : public CMessage {
public:
  U16Message(CProtocol& protocol, uint16_t v) : CMessage(protocol), value(v) {}
  // The field goes between BeginEncode and EndEncode. The size returned is that of the whole
  // packet: 16 + 2 + 2 = 20 bytes.
  uint32_t Encode(CBitStream& stream) const override {
    BeginEncode(stream, 6);
    stream.Write16(value);
    return EndEncode(stream);
  }
  uint32_t Decode(CBitStream& stream) override {
    BeginDecode(stream, 6);
    value = stream.Read16();
    return EndDecode(stream);
  }
  uint16_t value;
};

class PacketPort : public ::testing::Test {
protected:
  FakePacketPort port;
  RecordingProtocol it{&port, 2};
};

TEST_F(PacketPort, EncodesPacketsByteForByte) {
  struct Case {
    const char* name;
    Bytes bytes;
    Bytes expect;
  };
  // The expected bytes are written out, not built with Frame, so the two cannot share a mistake.
  // Values are big-endian: the length comes first, the protocol index is at byte 4 and the type
  // ends the header. The length counts header and CRC too, so an empty body gives 16 + 2 = 0x12.
  const Case cases[] = {
      {"empty type 0 for protocol 2",
       EncodeToBytes(CEmptyMessage(it)),
       {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x1F}},
      {"type 6 with u16 0x1234", EncodeToBytes(U16Message(it, 0x1234)), {0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00,
                                                                         0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                         0x00, 0x06, 0x12, 0x34, 0x91, 0x46}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, c.expect) << c.name;
}

TEST_F(PacketPort, EncodeRewritesEveryByteOfAnOlderLongerPacket) {
  Bytes buffer(64);
  // None of these values is 0, so a zero in the header that Encode skipped would be noticed.
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<uint8_t>(0xA0 + i);
  CBitStream stream(buffer.data(), 64 * 8);
  EXPECT_EQ(U16Message(it, 0x1234).Encode(stream), 20u);
  buffer.resize(20);
  EXPECT_EQ(buffer, EncodeToBytes(U16Message(it, 0x1234)));
}

TEST_F(PacketPort, ReportsFramingFaultsInOrder) {
  port.Register(&it);
  const Bytes good = Frame(2, 6, {0x12, 0x34});
  // Changes the length and then makes the CRC right again, so that the length is the only fault.
  // Only the lowest length byte is replaced, which limits length to 255.
  auto withLength = [&](uint32_t length) {
    Bytes p = Frame(2, 6, {0x12, 0x34});
    p[3] = static_cast<uint8_t>(length);
    const uint16_t crc = Crc16(p.data(), static_cast<uint32_t>(p.size() - 2), kCrc16Init);
    p[p.size() - 2] = static_cast<uint8_t>(crc >> 8);
    p[p.size() - 1] = static_cast<uint8_t>(crc);
    return p;
  };
  // Two faults at once: the size error expected for it shows that the length is checked before the
  // CRC.
  Bytes badLengthAndCrc = good;
  badLengthAndCrc[3] = 19;
  badLengthAndCrc[10] ^= 1;
  struct Case {
    const char* name;
    Bytes packet;
    uint32_t code;
  };
  // Index 11 lies past the table and is an error, unlike an empty slot inside it. The 17-byte
  // packet agrees with its own length but is below the minimum of 18, header plus CRC.
  const Case cases[] = {
      {"good", good, ProtocolError::kNone},
      {"length one short, CRC right", withLength(19), ProtocolError::kBufferSizeError},
      {"length one long, CRC right", withLength(21), ProtocolError::kBufferSizeError},
      {"wrong length and wrong CRC", badLengthAndCrc, ProtocolError::kBufferSizeError},
      {"index 11 with a good CRC", Frame(11, 0, {}), ProtocolError::kUnknownProtocol},
      {"index 0xFFFFFFFF", Frame(0xFFFFFFFFu, 0, {}), ProtocolError::kUnknownProtocol},
      {"nothing received", {}, ProtocolError::kBufferSizeError},
      {"three bytes", {0x00, 0x00, 0x00}, ProtocolError::kBufferSizeError},
      {"17 bytes declaring 17",
       {0x00, 0x00, 0x00, 0x11, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       ProtocolError::kBufferSizeError},
      {"4 bytes declaring 4", {0x00, 0x00, 0x00, 0x04}, ProtocolError::kBufferSizeError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(port.Receive(c.packet), c.code) << c.name;
  EXPECT_EQ(it.decoded, 1);
  EXPECT_EQ(port.ErrorText({ProtocolError::kBufferSizeError, 0}), "Buffer size error");
}

TEST_F(PacketPort, AnySingleChangedByteAfterTheLengthIsACrcError) {
  port.Register(&it);
  const Bytes good = Frame(2, 6, {0x12, 0x34});
  // The first four bytes are the length, where a change gives a size error instead. Bytes 4 to 7
  // are the protocol index: a change there must still give the CRC error, so the CRC is checked
  // before the index is used.
  for (size_t i = 4; i < good.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] ^= flip;
      EXPECT_EQ(port.Receive(bad), ProtocolError::kMessageCrcError) << "byte " << i << " ^ " << int(flip);
    }
  }
  EXPECT_EQ(it.decoded, 0);
}

TEST_F(PacketPort, DispatchesToTheSlotWithTheHeaderAndTheStreamAtTheBody) {
  port.Register(&it);
  EXPECT_EQ(port.Receive(Frame(2, 6, {0x12, 0x34}, 3)), ProtocolError::kNone);
  ASSERT_EQ(it.decoded, 1);
  EXPECT_EQ(it.posAtDecode, 128u);
  EXPECT_EQ(it.lastHeader.protocolIndex, 2u);
  EXPECT_EQ(it.lastHeader.channel, 3u);
  EXPECT_EQ(it.lastHeader.messageType, 6u);
  EXPECT_EQ(it.lastHeader.bodyLength, 2u);

  PacketHeader copy;
  CBitStream unused;
  // The stream passed is empty, so the 2 in bodyLength has to come from the packet dispatched
  // before, and the position must stay 0.
  it.ReadHeader(unused, 6, &copy);
  EXPECT_EQ(copy.messageType, 6u);
  EXPECT_EQ(copy.bodyLength, 2u);
  EXPECT_EQ(unused.GetPos(), 0u);
}

TEST_F(PacketPort, PacketForAnEmptySlotIsDroppedSilently) {
  std::vector<std::string> log;
  RecordingProtocol other(&port, 3, &log);
  port.Register(&it);
  port.Register(&other);
  // Index 5 is within the table but nobody holds it, so neither an error code nor an OnError call
  // results.
  EXPECT_EQ(port.Receive(Frame(5, 0, {1, 2, 3})), ProtocolError::kNone);
  EXPECT_EQ(it.decoded + other.decoded, 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(PacketPort, MessageRunningPastItsBodyIsABufferSizeError) {
  port.Register(&it);
  it.readBytes = 3; // one past the two body bytes, into the CRC
  // The stream ends with the packet, not with the body, so 4 bytes can be read after the header: 3
  // fit and give no error, 5 do not.
  EXPECT_EQ(port.Receive(Frame(2, 6, {0x12, 0x34})), ProtocolError::kNone);
  it.readBytes = 5; // past the end of the packet
  EXPECT_EQ(port.Receive(Frame(2, 6, {0x12, 0x34})), ProtocolError::kBufferSizeError);
}

TEST_F(PacketPort, RegistryReplacesRestoresAndBroadcastsInIndexOrder) {
  std::vector<std::string> log;
  // two and twoAgain log the same prefix, so a broadcast that reached both would show up as a
  // doubled line.
  RecordingProtocol seven(&port, 7, &log), two(&port, 2, &log), twoAgain(&port, 2, &log);
  EXPECT_EQ(port.Register(&seven), 7u);
  EXPECT_EQ(port.Register(&two), 2u);
  EXPECT_EQ(port.Register(&twoAgain), 2u);
  EXPECT_EQ(&port.GetProtocol(2), &twoAgain);
  EXPECT_FALSE(port.IsRegistered(&two));

  port.BroadcastConnected();
  port.BroadcastError({19, 5});
  port.BroadcastDisconnected();
  EXPECT_EQ(log, (std::vector<std::string>{"2 connected", "7 connected", "2 error 19", "7 error 19", "2 disconnected",
                                           "7 disconnected"}));

  // The replaced protocol going away leaves its successor in place.
  port.Unregister(&two);
  EXPECT_EQ(&port.GetProtocol(2), &twoAgain);
  port.Unregister(&twoAgain);
  // An emptied slot holds the null protocol, so GetProtocol can return a reference even then; it
  // does not count as registered.
  EXPECT_EQ(&port.GetProtocol(2), &CNullProtocol::Instance());
  EXPECT_FALSE(port.IsRegistered(&CNullProtocol::Instance()));
  EXPECT_TRUE(port.IsRegistered(&seven));
}

TEST_F(PacketPort, ProtocolIndexBeyondTheTableIsNotRegistered) {
  RecordingProtocol stray(&port, 11);
  // Register returns the index although no slot was taken, so its result does not tell success;
  // IsRegistered does.
  EXPECT_EQ(port.Register(&stray), 11u);
  EXPECT_FALSE(port.IsRegistered(&stray));
  port.Unregister(&stray);
  port.BroadcastConnected();
}

TEST_F(PacketPort, ErrorTexts) {
  // Codes 1 to 7 have the port's own texts; the others are passed to the transport. The rows 0 and
  // 8 sit just outside that range.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "transport text 0"}, {1, "Port failure"},          {2, "Message CRC error"},  {3, "Buffer size error"},
      {4, "Unknown protocol"}, {5, "Unregistered protocol"}, {6, "Send failed"},        {7, "Unknown message"},
      {8, "transport text 8"}, {19, "transport text 19"},    {45, "transport text 45"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(port.ErrorText({code, 0}), text) << code;
    EXPECT_EQ(it.ErrorText({code, 0}), text) << code;
  }
}

TEST_F(PacketPort, SizesOfTheFrame) {
  EXPECT_EQ(port.GetHeaderSize(), 16u);
  EXPECT_EQ(port.GetTrailerSize(), 2u);
  EXPECT_EQ(port.GetMaxPacketSize(), 0u);
}

TEST_F(PacketPort, SendHandsTheEncodedBytesToTheTransport) {
  Bytes buffer(64);
  CBitStream stream(buffer.data(), 64 * 8);
  U16Message(it, 0x1234).Encode(stream);
  // Sending needs no registration, as this protocol has none here. Of the 64-byte buffer, just the
  // 20 encoded bytes go out.
  it.Send(stream);
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0].protocol, &it);
  EXPECT_EQ(port.sent[0].bytes, EncodeToBytes(U16Message(it, 0x1234)));
}

TEST_F(PacketPort, PacketThatDoesNotFitItsBufferIsNotSentButReported) {
  std::vector<std::string> log;
  RecordingProtocol seven(&port, 7, &log);
  port.Register(&seven);
  Bytes buffer(19, 0xEE);
  CBitStream stream(buffer.data(), 19 * 8);
  // The message needs 20 bytes, one more than there are. The size returned stops at 19 and looks
  // plausible, so the overrun flag is the sign that the packet is incomplete.
  EXPECT_EQ(U16Message(seven, 0x1234).Encode(stream), 19u);
  EXPECT_TRUE(stream.Overrun());
  seven.Send(stream);
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"7 error 6"}));
}

} // namespace
