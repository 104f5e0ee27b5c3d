/*
 * Drives the display protocol through a fake packet port and a manually advanced clock, and
 * compares the bytes it sends, the calls its listener gets and the state it ends in. A typical
 * test opens the display, answers with capabilities, makes a request and then feeds in a result,
 * an error or a timeout. Parameterized suites share the fixture and cover the choice of target,
 * the result values and broken waits. The last test makes a request from inside a callback.
 */
#include "display/CDisplayProtocol.h"
#include "msg/CManualTimerService.h"
#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flattens each callback into a short string, so that a single vector comparison checks the kind,
// the value, the order and the number of calls.
class RecordingListener : public CDisplayListener {
public:
  // Results by number: the expected calls state them.
  void OnTextShown(ShowResult result) override { calls.push_back("text " + std::to_string(static_cast<int>(result))); }
  void OnProgressShown(ShowResult result) override {
    calls.push_back("progress " + std::to_string(static_cast<int>(result)));
  }
  void OnDisplayReady(int capability0, int capability1) override {
    calls.push_back("ready " + std::to_string(capability0) + " " + std::to_string(capability1));
  }
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Packets the instrument sends, built around bodies written out here.
Bytes Info(uint8_t capability0, uint8_t capability1) { return Frame(6, 1, {capability0, capability1}); }
// The result travels high byte first: 0x8000 becomes 0x80, 0x00, which a reader of the low byte
// alone would take for success.
Bytes TextResult(uint16_t result) { return Frame(6, 3, {uint8_t(result >> 8), uint8_t(result)}); }
Bytes ProgressResult(uint16_t result) { return Frame(6, 5, {uint8_t(result >> 8), uint8_t(result)}); }

// Spelled out instead of built with Frame(), so a mistake in the shared framing helper cannot hide
// one in the encoder. The first four bytes hold the whole packet's size: 0x12 is 18, a packet
// without a body.
const Bytes kGetInfoPacket{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x06, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAC, 0xF0};
// Size 0x21 is 33: 18 bytes of framing, 5 bytes ahead of the text, and 10 characters, whose count
// is the 0x0A.
const Bytes kErasingTarget0{0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x45,
                            0x72, 0x61, 0x73, 0x69, 0x6E, 0x67, 0x2E, 0x2E, 0x2E, 0x39, 0x4B};
const Bytes kErasingTarget1{0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x45,
                            0x72, 0x61, 0x73, 0x69, 0x6E, 0x67, 0x2E, 0x2E, 0x2E, 0x97, 0xB7};
// The four body bytes end in a flag and the percentage, 0x32 for 50. The flag is 1 for target 0
// and 0 for target 1, so the two packets differ in more than the target byte.
const Bytes kProgress50Target0{0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x32, 0xA9, 0xB8};
const Bytes kProgress50Target1{0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x32, 0xEC, 0x3D};

class DisplayProtocol : public ::testing::Test {
protected:
  void SetUp() override { port.Register(&display); }
  void TearDown() override { port.Unregister(&display); }

  // A failed ASSERT leaves only this helper; the calling test runs on.
  void Receive(const Bytes& packet) { ASSERT_EQ(port.Receive(packet), 0u); }
  // Opens the display and answers with the given capabilities.
  void OpenWith(uint8_t capability0, uint8_t capability1) {
    display.Open();
    Receive(Info(capability0, capability1));
    // Forgets the opening exchange, so tests see only the calls and packets that their own
    // requests cause.
    listener.calls.clear();
    port.sent.clear();
  }
  // Empty when nothing was sent, which lets a TargetCase state "no packet" as an empty Bytes.
  Bytes LastSent() const { return port.sent.empty() ? Bytes{} : port.sent.back().bytes; }

  FakePacketPort port;
  CManualTimerService clock;
  RecordingListener listener;
  uint8_t buffer[512] = {};
  // Declared last because it is built from the members above; it is also destroyed first, while
  // they still exist.
  CDisplayProtocol display{&port, listener, buffer, sizeof buffer, clock};
};

TEST_F(DisplayProtocol, OpenAsksForTheCapabilitiesAndReportsThem) {
  EXPECT_EQ(display.GetState(), CDisplayProtocol::New);
  display.Open();
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0].bytes, kGetInfoPacket);
  EXPECT_EQ(port.sent[0].protocol, &display);
  EXPECT_EQ(display.GetState(), CDisplayProtocol::AwaitInfo);
  EXPECT_TRUE(display.IsTimeoutRunning());
  Receive(Info(1, 0));
  EXPECT_EQ(listener.calls, (Calls{"ready 1 0"}));
  EXPECT_EQ(display.GetState(), CDisplayProtocol::Ready);
  EXPECT_FALSE(display.IsTimeoutRunning());
}

struct TargetCase {
  uint8_t capability0, capability1;
  Bytes text;     // "Erasing..."; empty: nothing is sent
  Bytes progress; // 50 %; empty: nothing is sent
  Calls answers;  // what the listener hears at once
};

class DisplayTargets : public DisplayProtocol, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(DisplayTargets, ChoosesTheTargetFromTheCapabilities) {
  // Target 0 wins whenever capability0 is nonzero, even if both are 0xFF; 0 and 2 select target 1.
  // With both zero, the listener gets result 3 without any packet being sent, and the display
  // stays Ready.
  const TargetCase& c = GetParam();
  OpenWith(c.capability0, c.capability1);
  display.ShowText("Erasing...");
  EXPECT_EQ(LastSent(), c.text);
  if (!c.text.empty())
    Receive(TextResult(0));
  // Without this, LastSent() would still return the text packet when the progress request sends
  // nothing.
  port.sent.clear();
  display.ShowProgress(50);
  EXPECT_EQ(LastSent(), c.progress);
  if (!c.progress.empty())
    Receive(ProgressResult(0));
  EXPECT_EQ(listener.calls, c.answers);
  EXPECT_EQ(display.GetState(), CDisplayProtocol::Ready);
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, DisplayTargets,
    ::testing::Values(TargetCase{1, 0, kErasingTarget0, kProgress50Target0, {"text 0", "progress 0"}},
                      TargetCase{0, 2, kErasingTarget1, kProgress50Target1, {"text 0", "progress 0"}},
                      TargetCase{0xFF, 0xFF, kErasingTarget0, kProgress50Target0, {"text 0", "progress 0"}},
                      TargetCase{0, 0, {}, {}, {"text 3", "progress 3"}}));

TEST_F(DisplayProtocol, PercentTravelsAsItsLowByte) {
  OpenWith(1, 0);
  // Values above 100 are not clamped: 130 goes out as 0x82, and 300, which is 0x12C, loses its
  // high byte and goes out as 0x2C, or 44.
  display.ShowProgress(130);
  EXPECT_EQ(LastSent(), (Bytes{0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x82, 0x0E, 0x63}));
  Receive(ProgressResult(0));
  display.ShowProgress(300);
  EXPECT_EQ(LastSent(), (Bytes{0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x2C, 0x5A, 0x47}));
}

TEST_F(DisplayProtocol, LongTextIsCutTo255Characters) {
  OpenWith(1, 0);
  display.ShowText(std::string(300, 'x'));
  const Bytes sent = LastSent();
  // 278 bytes in all. The length byte sits at offset 20, and the text fills offsets 21 to 275,
  // ahead of the two closing bytes.
  ASSERT_EQ(sent.size(), 18u + 5u + 255u);
  EXPECT_EQ(sent[20], 255);
  EXPECT_EQ(sent[21], 'x');
  EXPECT_EQ(sent[21 + 254], 'x');
}

struct ResultCase {
  bool text;
  uint16_t result;
  Calls answers;
  CDisplayProtocol::State next;
};

class DisplayResults : public DisplayProtocol, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(DisplayResults, InstrumentsAnswerReachesTheListener) {
  // Zero alone counts as success here. The other values, 1, 7 and 0x8000, reach the listener as 1,
  // not as the number received, and leave the protocol Failed. The timer stops either way.
  const ResultCase& c = GetParam();
  OpenWith(1, 0);
  if (c.text) {
    display.ShowText("Receiving...");
    Receive(TextResult(c.result));
  } else {
    display.ShowProgress(30);
    Receive(ProgressResult(c.result));
  }
  EXPECT_EQ(listener.calls, c.answers);
  EXPECT_EQ(display.GetState(), c.next);
  EXPECT_FALSE(display.IsTimeoutRunning());
}

INSTANTIATE_TEST_SUITE_P(Results, DisplayResults,
                         ::testing::Values(ResultCase{true, 0, {"text 0"}, CDisplayProtocol::Ready},
                                           ResultCase{true, 1, {"text 1"}, CDisplayProtocol::Failed},
                                           ResultCase{true, 0x8000, {"text 1"}, CDisplayProtocol::Failed},
                                           ResultCase{false, 0, {"progress 0"}, CDisplayProtocol::Ready},
                                           ResultCase{false, 7, {"progress 1"}, CDisplayProtocol::Failed}));

TEST_F(DisplayProtocol, ResultNobodyWaitsForFailsSilently) {
  OpenWith(1, 0);
  display.ShowText("Erasing...");
  // The packet itself is well formed, so Receive() still expects 0; it is the state, waiting for a
  // text result, that does not accept it.
  Receive(ProgressResult(0));
  EXPECT_EQ(display.GetState(), CDisplayProtocol::Failed);
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_FALSE(display.IsTimeoutRunning());
}

TEST_F(DisplayProtocol, ErrorWhileReadyChangesNothing) {
  OpenWith(1, 0);
  // No request is pending, so there is no wait to break, and the display can still serve the next
  // request.
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  EXPECT_EQ(display.GetState(), CDisplayProtocol::Ready);
  EXPECT_TRUE(listener.calls.empty());
  display.ShowProgress(10);
  Receive(ProgressResult(0));
  EXPECT_EQ(listener.calls, (Calls{"progress 0"}));
}

// Whatever breaks a wait, the listener hears of it through the call it waits for, exactly once.
enum class Wait { Info, Text, Progress };
enum class Breaker { Timeout, Error };

struct BrokenWaitCase {
  Wait wait;
  Breaker breaker;
  Calls answers;
};

class DisplayBrokenWaits : public DisplayProtocol, public ::testing::WithParamInterface<BrokenWaitCase> {};

TEST_P(DisplayBrokenWaits, ListenerIsToldWithAFailureValue) {
  const BrokenWaitCase& c = GetParam();
  if (c.wait == Wait::Info) {
    // Left unanswered, so that the wait for the capabilities is the one that breaks.
    display.Open();
  } else {
    OpenWith(1, 0);
    if (c.wait == Wait::Text)
      display.ShowText("Erasing...");
    else
      display.ShowProgress(0);
  }
  if (c.breaker == Breaker::Timeout) {
    // Pins the limit at exactly 20000 ms: one millisecond earlier the listener must have heard
    // nothing.
    clock.Advance(19999);
    EXPECT_TRUE(listener.calls.empty());
    clock.Advance(1);
  } else {
    port.BroadcastError({19, 5});
  }
  // For text and progress the value tells the causes apart, 2 for a timeout and 1 for an error. A
  // broken open reports -1 for both capabilities in either case.
  EXPECT_EQ(listener.calls, c.answers);
  EXPECT_EQ(display.GetState(), CDisplayProtocol::Failed);
  // Nothing more comes later: neither the timer nor another error repeats the answer.
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  clock.Advance(60000);
  EXPECT_EQ(listener.calls, c.answers);
}

INSTANTIATE_TEST_SUITE_P(Waits, DisplayBrokenWaits,
                         ::testing::Values(BrokenWaitCase{Wait::Info, Breaker::Timeout, {"ready -1 -1"}},
                                           BrokenWaitCase{Wait::Info, Breaker::Error, {"ready -1 -1"}},
                                           BrokenWaitCase{Wait::Text, Breaker::Timeout, {"text 2"}},
                                           BrokenWaitCase{Wait::Text, Breaker::Error, {"text 1"}},
                                           BrokenWaitCase{Wait::Progress, Breaker::Timeout, {"progress 2"}},
                                           BrokenWaitCase{Wait::Progress, Breaker::Error, {"progress 1"}}));

TEST_F(DisplayProtocol, AfterAFailedOpenEveryRequestIsAnsweredAtOnceWithoutSending) {
  display.Open();
  // Lets the open time out, which leaves the protocol Failed; from then on each request is
  // answered with 3 during the call itself.
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  port.sent.clear();
  display.ShowText("Erasing...");
  display.ShowProgress(5);
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(listener.calls, (Calls{"ready -1 -1", "text 3", "progress 3"}));
}

TEST_F(DisplayProtocol, ErrorBeforeOpenTellsNobody) {
  // The state still moves from New to Failed, but no request has been made that a callback could
  // answer.
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  EXPECT_EQ(display.GetState(), CDisplayProtocol::Failed);
  EXPECT_TRUE(listener.calls.empty());
}

// The owner sends its next request from inside the answer, as the image-transfer engine does.
class ChainingListener : public RecordingListener {
public:
  // Set after construction, because the protocol needs its listener first and the two refer to
  // each other.
  CDisplayProtocol* display = nullptr;
  void OnTextShown(ShowResult result) override {
    // Recorded before the next request, so an answer given at once would still come after this one
    // in the list.
    RecordingListener::OnTextShown(result);
    if (result == ShowResult::Shown)
      display->ShowProgress(0);
  }
};

TEST(DisplayProtocolChaining, NextRequestFromInsideTheAnswerIsSentAndAwaited) {
  FakePacketPort port;
  CManualTimerService clock;
  ChainingListener listener;
  uint8_t buffer[64] = {};
  CDisplayProtocol display(&port, listener, buffer, sizeof buffer, clock);
  listener.display = &display;
  port.Register(&display);
  display.Open();
  ASSERT_EQ(port.Receive(Info(1, 0)), 0u);
  display.ShowText("Erasing...");
  // ShowProgress() runs inside this Receive(). The protocol therefore has to finish its own state
  // change and stop the old timer before it calls the listener; doing so afterwards would wipe out
  // the new wait checked below.
  ASSERT_EQ(port.Receive(TextResult(0)), 0u);
  EXPECT_EQ(display.GetState(), CDisplayProtocol::AwaitProgressResult);
  EXPECT_TRUE(display.IsTimeoutRunning());
  // The info request, the text and the progress.
  EXPECT_EQ(port.sent.size(), 3u);
  port.Unregister(&display);
}

} // namespace
