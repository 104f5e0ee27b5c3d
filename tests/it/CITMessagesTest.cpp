/*
 * Checks the wire form of message types 0 to 17 of protocol 2 in both directions. Messages going
 * out are encoded and compared with literal bytes. Packets coming in are built with Frame and
 * given to a fake port, which decodes them and calls a recording handler that the fixture keeps
 * registered during each test; the tests then look at the names and copies it kept. A body too
 * short for its message has to end in an error, whereas unknown types and other channels are
 * dropped without one, and neither may reach a handler.
 */
#include "it/CITMessageHandler.h"
#include "tests/support/ExpectPacket.h"
#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Records which handler ran and keeps a copy of the messages the tests look into.
class RecordingIT : public CITMessageHandler {
public:
  using CITMessageHandler::CITMessageHandler;

  // The name goes into calls, which shows order and repetition, and a copy goes into a slot that
  // stays empty as long as the handler has not run.
  void OnMsg12(const CITMsg12& m) override { Keep("Msg12", m, msg12); }
  void OnMsg16(const CITMsg16& m) override { Keep("Msg16", m, msg16); }
  void OnMsg14(const CITMsg14& m) override { Keep("Msg14", m, msg14); }
  // Type 10 has no body, as the memory info request has none, so the name is all there is to keep.
  void OnMsg10(const CITMsg10&) override { calls.push_back("Msg10"); }
  void OnEraseBlock(const CITEraseBlock& m) override { Keep("EraseBlock", m, erase); }
  void OnTransferEnd(const CITTransferEnd& m) override { Keep("TransferEnd", m, end); }
  void OnDataBlock(const CITDataBlock& m) override {
    Keep("DataBlock", m, block);
    // The message only points into the received packet, so its bytes are copied while the handler
    // runs. The pointer in the kept message must not be followed once the packet is gone.
    blockBytes.assign(m.data, m.data + m.count);
  }
  void OnTransferStart(const CITTransferStart& m) override { Keep("TransferStart", m, start); }
  void OnMemoryInfoRequest(const CITMemoryInfoRequest&) override { calls.push_back("MemoryInfoRequest"); }
  void OnMsg13(const CITMsg13& m) override { Keep("Msg13", m, msg13); }
  void OnMsg17(const CITMsg17& m) override { Keep("Msg17", m, msg17); }
  void OnMsg15(const CITMsg15& m) override {
    Keep("Msg15", m, msg15);
    blockBytes.assign(m.data, m.data + m.count);
  }
  // Five reply types share one message class and one slot; calls and GetType tell which of them
  // arrived.
  void OnMsg11(const CITResultReply& m) override { Result("Msg11", m); }
  void OnEraseBlockReply(const CITResultReply& m) override { Result("EraseBlockReply", m); }
  void OnTransferEndReply(const CITResultReply& m) override { Result("TransferEndReply", m); }
  void OnDataBlockReply(const CITResultReply& m) override { Result("DataBlockReply", m); }
  void OnTransferStartReply(const CITResultReply& m) override { Result("TransferStartReply", m); }
  void OnMemoryInfoReply(const CITMemoryInfoReply& m) override { Keep("MemoryInfoReply", m, info); }

  std::vector<std::string> calls;
  std::optional<CITMsg12> msg12;
  std::optional<CITMsg13> msg13;
  std::optional<CITMsg14> msg14;
  std::optional<CITMsg15> msg15;
  std::optional<CITMsg16> msg16;
  std::optional<CITMsg17> msg17;
  std::optional<CITEraseBlock> erase;
  std::optional<CITTransferEnd> end;
  std::optional<CITDataBlock> block;
  std::optional<CITTransferStart> start;
  std::optional<CITMemoryInfoReply> info;
  std::optional<CITResultReply> result;
  Bytes blockBytes;

private:
  template <class M>
  void Keep(const char* name, const M& m, std::optional<M>& slot) {
    calls.push_back(name);
    // Building the copy in place replaces an earlier one and needs only a copy constructor, no
    // assignment.
    slot.emplace(m);
  }
  void Result(const char* name, const CITResultReply& m) { Keep(name, m, result); }
};

class ITMessages : public ::testing::Test {
protected:
  void SetUp() override { port.Register(&it); }
  void TearDown() override { port.Unregister(&it); }

  // The port is declared before the handler because the handler is built on its address and must
  // be destroyed first.
  FakePacketPort port;
  RecordingIT it{&port};
};

// A packet is its total length, the protocol, a word that is 0 here, and the type, four bytes each
// and big-endian, then the body and a two-byte checksum. An empty body thus gives 16 + 2 = 18
// bytes, the 0x12 in the first case.
TEST_F(ITMessages, EncodeByteForByte) {
  CITTransferEnd end(it);
  end.checksum = 0x1234;
  CITMemoryInfoReply info(it);
  info.lists[0].count = 1;
  // An entry is three 32-bit values. Lists 1 and 2 keep a count of 0, so the body is 2 + 12 + 2 +
  // 2 = 18 bytes and the packet 36, or 0x24.
  info.lists[0].entries[0] = {0x1000, 0x2000, 0x1000};
  CITTransferStart start(it);
  start.destination = CITTransferStart::kToUpdateMemory;
  start.address = 0x1000;
  start.length = 256;

  struct Case {
    const char* name;
    Bytes bytes;
    Bytes expect;
  };
  const Case cases[] = {
      {"memory info request",
       EncodeToBytes(CITMemoryInfoRequest(it)),
       {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x1F}},
      {"transfer end", EncodeToBytes(end), {0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x12, 0x34, 0x91, 0x46}},
      {"memory info reply",
       EncodeToBytes(info),
       {0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
        0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77, 0x21}},
      {"transfer start", EncodeToBytes(start), {0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x9E}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bytes, c.expect) << c.name;
}

// The remaining types: their header and body bytes, and that the packet passes the port's checks.
TEST_F(ITMessages, EncodeEveryTypeWithItsLayout) {
  // The messages below hold a pointer to these bytes, so they must last until the encoding.
  static const uint8_t kData[3] = {0xD1, 0xD2, 0xD3};
  CITDataBlock block(it);
  block.count = 3;
  block.data = kData;
  CITDataBlock emptyBlock(it);
  CITEraseBlock erase(it);
  erase.block = 0x0102;
  // The reply class is told its type because it stands for several; here it must come out as 9.
  CITResultReply reply(it, ITType::EraseBlockReply);
  reply.result = 0xFFFF;
  CITMsg12 m12(it);
  m12.value1 = 1;
  m12.value2 = 2;
  // The values make the body count from 1 to 10, so a swapped field, a wrong width or a wrong byte
  // order shows at once.
  m12.value3 = 0x03040506;
  m12.value4 = 0x0708090A;
  CITMsg13 m13(it);
  m13.value1 = 0xAB;
  m13.value2 = 0x01020304;
  CITMsg14 m14(it);
  m14.destination = 1;
  m14.reserved = 2;
  m14.address = 3;
  m14.length = 4;
  CITMsg15 m15(it);
  m15.value1 = 0x0102;
  m15.count = 3;
  m15.data = kData;
  CITMsg16 m16(it);
  m16.value1 = 1;
  m16.value2 = 2;
  m16.value3 = 3;
  m16.count = 3;
  m16.data = kData;
  CITMsg17 m17(it);
  m17.value1 = 0x0102;
  m17.value2 = 0x03040506;

  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t type;
    // The body alone, without the 16 bytes before it and the checksum after it.
    Bytes body;
  };
  const Case cases[] = {
      {"data block", EncodeToBytes(block), 4, {0, 0, 0, 3, 0xD1, 0xD2, 0xD3}},
      {"empty data block", EncodeToBytes(emptyBlock), 4, {0, 0, 0, 0}},
      {"erase block", EncodeToBytes(erase), 8, {0, 0, 0, 0, 0, 0, 0x01, 0x02}},
      {"result reply", EncodeToBytes(reply), 9, {0xFF, 0xFF}},
      {"type 10", EncodeToBytes(CITMsg10(it)), 10, {}},
      {"type 12", EncodeToBytes(m12), 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"type 13", EncodeToBytes(m13), 13, {0xAB, 1, 2, 3, 4}},
      {"type 14", EncodeToBytes(m14), 14, {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}},
      {"type 15", EncodeToBytes(m15), 15, {1, 2, 0, 0, 0, 3, 0xD1, 0xD2, 0xD3}},
      {"type 16", EncodeToBytes(m16), 16, {0, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 3, 0xD1, 0xD2, 0xD3}},
      {"type 17", EncodeToBytes(m17), 17, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases)
    ExpectPacket(port, c.name, c.bytes, 2, c.type, c.body);
}

// A data block costs 22 bytes around its data: 16 of header, 4 of count and 2 of checksum. With
// 490 bytes of data it fills 512.
TEST_F(ITMessages, PacketLengthsOfDataBlocks) {
  const Bytes data(490, 0x5A);
  CITDataBlock block(it);
  block.count = 490;
  block.data = data.data();
  EXPECT_EQ(EncodeToBytes(block).size(), 512u);
  // The data pointer is still set; the count alone decides how many bytes are written.
  block.count = 0;
  EXPECT_EQ(EncodeToBytes(block).size(), 22u);
}

TEST_F(ITMessages, EveryTypeReachesItsHandler) {
  const std::pair<uint32_t, const char*> types[] = {
      {0, "MemoryInfoRequest"},
      {1, "MemoryInfoReply"},
      {2, "TransferStart"},
      {3, "TransferStartReply"},
      {4, "DataBlock"},
      {5, "DataBlockReply"},
      {6, "TransferEnd"},
      {7, "TransferEndReply"},
      {8, "EraseBlock"},
      {9, "EraseBlockReply"},
      {10, "Msg10"},
      {11, "Msg11"},
      {12, "Msg12"},
      {13, "Msg13"},
      {14, "Msg14"},
      {15, "Msg15"},
      {16, "Msg16"},
      {17, "Msg17"},
  };
  // Long enough for the widest fixed layout; the counts in it are 0.
  const Bytes zeros(16, 0);
  // Type 10 needs no body and still gets these 16 bytes, so surplus bytes at the end of a body are
  // no error.
  for (const auto& [type, handler] : types) {
    // Clearing first lets the comparison below prove that exactly one handler ran for this packet.
    it.calls.clear();
    EXPECT_EQ(port.Receive(Frame(2, type, zeros)), ProtocolError::kNone) << type;
    EXPECT_EQ(it.calls, std::vector<std::string>{handler}) << type;
    // Types 1, 13, 15 and 17 are odd too but carry no result. The reset below keeps the slot empty
    // for them, so the check runs for 3, 5, 7, 9 and 11 only.
    if (type % 2 == 1 && it.result) {
      EXPECT_EQ(it.result->GetType(), type);
      it.result.reset();
    }
  }
}

TEST_F(ITMessages, DecodedFieldsMatchTheWire) {
  // The same bytes as the memory info reply in EncodeByteForByte, so encoder and decoder are held
  // to one layout.
  ASSERT_EQ(port.Receive({0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
                          0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77, 0x21}),
            ProtocolError::kNone);
  ASSERT_TRUE(it.info);
  EXPECT_EQ(it.info->lists[0].count, 1);
  EXPECT_EQ(it.info->lists[0].entries[0].first, 0x1000u);
  EXPECT_EQ(it.info->lists[0].entries[0].second, 0x2000u);
  EXPECT_EQ(it.info->lists[0].entries[0].third, 0x1000u);
  EXPECT_EQ(it.info->lists[1].count, 0);
  EXPECT_EQ(it.info->lists[2].count, 0);

  // The body is a two-byte destination, two reserved bytes, the address 0x1000 and the length 256.
  ASSERT_EQ(port.Receive(Frame(2, 2, {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0})), ProtocolError::kNone);
  ASSERT_TRUE(it.start);
  EXPECT_EQ(it.start->destination, 0);
  EXPECT_EQ(it.start->address, 0x1000u);
  EXPECT_EQ(it.start->length, 256u);

  ASSERT_EQ(port.Receive(Frame(2, 7, {0xFF, 0xFF})), ProtocolError::kNone);
  ASSERT_TRUE(it.result);
  // The result is unsigned: FF FF reads as 65535, not as -1.
  EXPECT_EQ(it.result->result, 65535);
}

// A list holds at most 16 entries. Here 00 11 is the count 17, 00 01 is already the count of list
// 1, the next twelve bytes are its entry 1, 2, 3, and the final 00 00 is the count of list 2.
TEST_F(ITMessages, ListCountAbove16LeavesItsEntriesUnread) {
  // List 0 claims 17 entries; the next count is read from the two bytes right after it.
  ASSERT_EQ(port.Receive(Frame(2, 1, {0x00, 0x11, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x00, 0x00})),
            ProtocolError::kNone);
  ASSERT_TRUE(it.info);
  EXPECT_EQ(it.info->lists[0].count, 17);
  EXPECT_EQ(it.info->lists[1].count, 1);
  EXPECT_EQ(it.info->lists[1].entries[0].first, 1u);
  EXPECT_EQ(it.info->lists[1].entries[0].third, 3u);
  EXPECT_EQ(it.info->lists[2].count, 0);

  // And the encoder writes such a list the same way, so the simulator can send one.
  Bytes again = EncodeToBytes(*it.info);
  // Cuts off the header and the checksum, which leaves the body to compare with the one received.
  EXPECT_EQ(Bytes(again.begin() + 16, again.end() - 2),
            (Bytes{0x00, 0x11, 0x00, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x00, 0x00}));
}

TEST_F(ITMessages, DataBlockRefersIntoTheReceivedPacket) {
  Bytes packet = Frame(2, 4, {0, 0, 0, 3, 0xD1, 0xD2, 0xD3});
  const uint8_t* seen = nullptr;
  struct Peek : RecordingIT {
    using RecordingIT::RecordingIT;
    // Writes through the pointer without a test, so it must be set before the first packet
    // arrives.
    void OnDataBlock(const CITDataBlock& m) override {
      *where = m.data;
      RecordingIT::OnDataBlock(m);
    }
    const uint8_t** where = nullptr;
  } peek(&port);
  peek.where = &seen;
  port.Register(&peek);
  // The stream is sized in bits. Decoding straight from the test's own buffer is what makes the
  // address below comparable.
  CBitStream stream(packet.data(), static_cast<uint32_t>(packet.size() * 8));
  EXPECT_EQ(port.Decode(stream), ProtocolError::kNone);
  // 16 bytes of header and 4 of count precede the data.
  EXPECT_EQ(seen, packet.data() + 20);
  EXPECT_EQ(peek.blockBytes, (Bytes{0xD1, 0xD2, 0xD3}));
  // The port outlives this local handler, so it must not keep a pointer to it.
  port.Unregister(&peek);
}

TEST_F(ITMessages, OtherChannelsAndUnknownTypesAreDroppedSilently) {
  // The body suits type 3; only the last argument, the channel, keeps the packet from the handler.
  EXPECT_EQ(port.Receive(Frame(2, 3, {0, 0}, 1)), ProtocolError::kNone);
  // 18 is the first number past the known types.
  EXPECT_EQ(port.Receive(Frame(2, 18, {0, 0})), ProtocolError::kNone);
  EXPECT_EQ(port.Receive(Frame(2, 0xFFFFFFFFu, {})), ProtocolError::kNone);
  EXPECT_TRUE(it.calls.empty());
}

TEST_F(ITMessages, MessagesRunningPastTheirBodyReachNoHandler) {
  struct Case {
    const char* name;
    Bytes packet;
  };
  // The packets themselves are well formed, so the error comes from reading the message. The first
  // short data block claims 10 bytes and has 5. A count of 0xFFFFFFFF would overflow 32 bits once
  // turned into bits. The memory info claims two entries of 12 bytes, but only 16 bytes follow its
  // count.
  const Case cases[] = {
      {"result reply without its result", Frame(2, 3, {})},
      {"data block shorter than its count", Frame(2, 4, {0, 0, 0, 10, 1, 2, 3, 4, 5})},
      {"data block with a huge count", Frame(2, 4, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2})},
      {"type 15 shorter than its count", Frame(2, 15, {0, 0, 0, 0, 0, 9, 1})},
      {"type 16 shorter than its count", Frame(2, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"memory info with a missing entry", Frame(2, 1, {0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0})},
      {"transfer start cut short", Frame(2, 2, {0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(port.Receive(c.packet), ProtocolError::kBufferSizeError) << c.name;
  // A message is thus read completely before its handler is called; no handler sees half of one.
  EXPECT_TRUE(it.calls.empty());
}

} // namespace
