/*
 * Checks the display messages in both directions, without the protocol's state machine. Outgoing
 * messages are filled in, encoded and compared with expected bytes; incoming packets go through
 * the fake port to a handler that records which callback ran and what it carried. Malformed,
 * unknown and misaddressed packets must leave that record empty.
 */
#include "tests/support/ExpectPacket.h"
#include "tests/support/FakePacketPort.h"
#include "display/CDisplayMessageHandler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class RecordingDisplay : public CDisplayMessageHandler {
public:
  using CDisplayMessageHandler::CDisplayMessageHandler;

  void OnDisplayProgress(const DisplayProgress& m) override { Keep("Progress", m, progress); }
  void OnDisplayText(const DisplayText& m) override {
    Keep("Text", m, text);
    // Copies the characters, since the message only points into the packet. The raw pointer is
    // kept as well, so a test can compare its address.
    textSeen.assign(m.text, m.length);
    textPointer = m.text;
  }
  void OnDisplayGetInfo(const DisplayGetInfo&) override { calls.push_back("GetInfo"); }
  void OnDisplayProgressResult(const DisplayProgressResult& m) override {
    calls.push_back("ProgressResult");
    result = m.result;
  }
  void OnDisplayTextResult(const DisplayTextResult& m) override {
    calls.push_back("TextResult");
    result = m.result;
  }
  void OnDisplayInfo(const DisplayInfo& m) override { Keep("Info", m, info); }

  std::vector<std::string> calls;
  std::optional<DisplayProgress> progress;
  std::optional<DisplayText> text;
  std::optional<DisplayInfo> info;
  std::string textSeen;
  const char* textPointer = nullptr;
  // Wider than the 16-bit result, so the starting -1 cannot be mistaken for a received 0xFFFF.
  int32_t result = -1;

private:
  template <class M>
  void Keep(const char* name, const M& m, std::optional<M>& slot) {
    calls.push_back(name);
    // Constructs the copy in place, so the message type needs neither a default constructor nor
    // assignment.
    slot.emplace(m);
  }
};

class DisplayMessages : public ::testing::Test {
protected:
  void SetUp() override { port.Register(&display); }
  void TearDown() override { port.Unregister(&display); }

  FakePacketPort port;
  RecordingDisplay display{&port};
};

TEST_F(DisplayMessages, TextEncodesByteForByte) {
  DisplayText text(display);
  text.target = 0;
  text.length = 10;
  text.text = "Erasing...";
  EXPECT_EQ(EncodeToBytes(text),
            (Bytes{0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                   0x00, 0x00, 0x00, 0x0A, 0x45, 0x72, 0x61, 0x73, 0x69, 0x6E, 0x67, 0x2E, 0x2E, 0x2E, 0x39, 0x4B}));
}

TEST_F(DisplayMessages, EncodeEveryTypeWithItsLayout) {
  DisplayInfo info(display);
  info.capability0 = 0;
  info.capability1 = 2;
  DisplayProgress progress(display);
  progress.target = 0;
  progress.flag = 1;
  progress.percent = 130;
  DisplayTextResult textResult(display);
  textResult.result = 0;
  DisplayProgressResult progressResult(display);
  progressResult.result = 0xFFFF;
  DisplayText empty(display);
  // Length and text stay unset; the expected body, a 1 followed by four zeros, shows that a new
  // message starts with length 0.
  empty.target = 1;

  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t type;
    Bytes body;
  };
  const Case cases[] = {
      {"get info", EncodeToBytes(DisplayGetInfo(display)), 0, {}},
      {"info", EncodeToBytes(info), 1, {0, 2}},
      {"empty text to target 1", EncodeToBytes(empty), 2, {1, 0, 0, 0, 0}},
      {"text result", EncodeToBytes(textResult), 3, {0, 0}},
      {"progress", EncodeToBytes(progress), 4, {0, 0, 1, 130}},
      {"progress result", EncodeToBytes(progressResult), 5, {0xFF, 0xFF}},
  };
  for (const Case& c : cases)
    ExpectPacket(port, c.name, c.bytes, 6, c.type, c.body);
}

TEST_F(DisplayMessages, EveryTypeReachesItsHandlerAndOthersAreDropped) {
  const char* const handlers[] = {"GetInfo", "Info", "Text", "TextResult", "Progress", "ProgressResult"};
  for (uint32_t type = 0; type <= 5; ++type) {
    display.calls.clear();
    // Five zero bytes suit every type: as a text they mean target 0 and length 0, and the shorter
    // messages accept the surplus.
    EXPECT_EQ(port.Receive(Frame(6, type, Bytes(5, 0))), ProtocolError::kNone) << type;
    EXPECT_EQ(display.calls, std::vector<std::string>{handlers[type]}) << type;
  }
  display.calls.clear();
  // Type 6 is one past the last known type, and the next packet has a valid type but a different
  // last Frame() argument. Dropping them is not an error, so both return kNone.
  EXPECT_EQ(port.Receive(Frame(6, 6, Bytes(5, 0))), ProtocolError::kNone);
  EXPECT_EQ(port.Receive(Frame(6, 3, {0, 0}, 1)), ProtocolError::kNone);
  EXPECT_TRUE(display.calls.empty());
}

TEST_F(DisplayMessages, DecodedFieldsMatchTheWire) {
  ASSERT_EQ(port.Receive(Frame(6, 1, {0, 2})), ProtocolError::kNone);
  EXPECT_EQ(display.info->capability0, 0);
  EXPECT_EQ(display.info->capability1, 2);
  ASSERT_EQ(port.Receive(Frame(6, 4, {1, 0, 0, 44})), ProtocolError::kNone);
  EXPECT_EQ(display.progress->target, 1);
  EXPECT_EQ(display.progress->flag, 0);
  EXPECT_EQ(display.progress->percent, 44);
  // Read high byte first and unsigned, so FF FE is 0xFFFE rather than -2.
  ASSERT_EQ(port.Receive(Frame(6, 5, {0xFF, 0xFE})), ProtocolError::kNone);
  EXPECT_EQ(display.result, 0xFFFE);
}

TEST_F(DisplayMessages, TextRefersIntoTheReceivedPacket) {
  Bytes packet = Frame(6, 2, {0, 0, 0, 0, 3, 'a', 'b', 'c'});
  // The stream's size is given in bits. Decoding from the test's own buffer, not through
  // Receive(), gives a known address to compare with.
  CBitStream stream(packet.data(), static_cast<uint32_t>(packet.size() * 8));
  ASSERT_EQ(port.Decode(stream), ProtocolError::kNone);
  EXPECT_EQ(display.textSeen, "abc");
  // Offset 21 is 16 header bytes plus the 5 body bytes before the text, so the decoder has made no
  // copy and the pointer is good only while the packet lives.
  EXPECT_EQ(display.textPointer, reinterpret_cast<const char*>(packet.data() + 21));
}

TEST_F(DisplayMessages, TextLongerThanItsBodyReachesNoHandler) {
  // The body claims 200 characters but holds three, and the next packet has half a result. Both
  // must be rejected before a handler sees the message.
  EXPECT_EQ(port.Receive(Frame(6, 2, {0, 0, 0, 0, 200, 'a', 'b', 'c'})), ProtocolError::kBufferSizeError);
  EXPECT_EQ(port.Receive(Frame(6, 3, {0})), ProtocolError::kBufferSizeError);
  EXPECT_TRUE(display.calls.empty());
}

} // namespace
