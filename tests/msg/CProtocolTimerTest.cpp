/*
 * Runs request and reply timeouts against a clock that moves when a test advances it, so twenty
 * seconds pass at once. EchoEngine sends a request through the fake port and starts its timer;
 * Decode stops the timer when a reply comes, and OnTimeout marks the engine failed when none does.
 * The last tests use the clock's timers directly, without an engine.
 */
#include "msg/CManualTimerService.h"
#include "msg/CMessage.h"
#include "msg/CProtocolTimer.h"
#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The smallest engine built the way every protocol engine is: one request (type 0) that waits
// for one reply (type 1), with the reply timer and the usual texts.
class EchoEngine : public CProtocol, public CProtocolTimer {
public:
  enum State { Idle, AwaitReply, Failed };
  static constexpr uint32_t kIndex = 3;
  static constexpr uint32_t kReplyType = 1;

  EchoEngine(CProtocolPort& port, CTimerService& timers) : CProtocol(&port), CProtocolTimer(timers) {}

  uint32_t GetIndex() const override { return kIndex; }

  // The state changes before Send, so the reply finds AwaitReply however soon it is decoded.
  // StartTimeout on a running timer begins the period anew.
  void Request() {
    CEmptyMessage request(*this);
    CBitStream stream(buffer, sizeof buffer * 8);
    request.Encode(stream);
    state = AwaitReply;
    Send(stream);
    StartTimeout(kReplyTimeoutMs);
  }

  void Decode(CBitStream&, const PacketHeader& header) override {
    if (header.messageType != kReplyType)
      return;
    // Stopped before the state is looked at, or an unexpected reply would be followed by a timeout
    // text too.
    StopTimeout();
    if (state != AwaitReply) {
      texts.push_back("Unexpected message. State seems broken.");
      state = Failed;
      return;
    }
    texts.push_back("reply");
    state = Idle;
  }

  void OnTimeout() override {
    state = Failed;
    texts.push_back("ERROR: Timeout: No reply from synth");
  }

  State state = Idle;
  std::vector<std::string> texts;

private:
  uint8_t buffer[64] = {};
};

class ProtocolTimer : public ::testing::Test {
protected:
  void SetUp() override { port.Register(&engine); }
  void TearDown() override { port.Unregister(&engine); }
  // A failed ASSERT_EQ leaves only this function; the test that called it goes on.
  void Reply() { ASSERT_EQ(port.Receive(Frame(EchoEngine::kIndex, EchoEngine::kReplyType, {})), 0u); }

  // The engine is built on port and clock, so both are declared first and outlive it.
  FakePacketPort port;
  CManualTimerService clock;
  EchoEngine engine{port, clock};
};

TEST_F(ProtocolTimer, ReplyJustInsideThePeriodIsHandled) {
  engine.Request();
  clock.Advance(19900);
  EXPECT_TRUE(engine.IsTimeoutRunning());
  Reply();
  EXPECT_EQ(engine.texts, (std::vector<std::string>{"reply"}));
  EXPECT_EQ(engine.state, EchoEngine::Idle);
  EXPECT_FALSE(engine.IsTimeoutRunning());
  clock.Advance(60000);
  EXPECT_EQ(engine.texts.size(), 1u);
}

TEST_F(ProtocolTimer, NoReplyForTwentySecondsFailsAndALateReplyIsUnexpected) {
  engine.Request();
  clock.Advance(19999);
  EXPECT_TRUE(engine.texts.empty());
  // The period is 20000 ms, and the timer fires on reaching it, not after.
  clock.Advance(1);
  EXPECT_EQ(engine.texts, (std::vector<std::string>{"ERROR: Timeout: No reply from synth"}));
  EXPECT_EQ(engine.state, EchoEngine::Failed);
  EXPECT_FALSE(engine.IsTimeoutRunning());
  Reply();
  EXPECT_EQ(engine.texts.back(), "Unexpected message. State seems broken.");
}

TEST_F(ProtocolTimer, NewRequestRestartsThePeriod) {
  engine.Request();
  clock.Advance(15000);
  engine.Request();
  // The clock is now at 34999; the first request's period would have run out at 20000.
  clock.Advance(19999);
  EXPECT_TRUE(engine.texts.empty());
  EXPECT_EQ(engine.state, EchoEngine::AwaitReply);
  clock.Advance(1);
  EXPECT_EQ(engine.texts, (std::vector<std::string>{"ERROR: Timeout: No reply from synth"}));
  EXPECT_EQ(port.sent.size(), 2u);
}

TEST_F(ProtocolTimer, UnexpectedReplyStillStopsTheTimer) {
  engine.Request();
  engine.state = EchoEngine::Idle; // the engine has lost track of its request
  Reply();
  EXPECT_EQ(engine.texts, (std::vector<std::string>{"Unexpected message. State seems broken."}));
  EXPECT_FALSE(engine.IsTimeoutRunning());
  clock.Advance(60000);
  EXPECT_EQ(engine.texts.size(), 1u);
}

TEST_F(ProtocolTimer, StoppingAStoppedTimerDoesNothing) {
  engine.StopTimeout();
  EXPECT_FALSE(engine.IsTimeoutRunning());
  clock.Advance(60000);
  EXPECT_TRUE(engine.texts.empty());
}

// The clock itself: the timer is stopped when its callback runs, so the callback may start it
// again; callbacks may destroy timers; timers fire in the order they fall due.
TEST(ManualTimerService, CallbackFindsTimerStoppedAndMayRestartIt) {
  CManualTimerService clock;
  std::vector<uint64_t> firedAt;
  std::unique_ptr<COneShotTimer> timer;
  // The callback uses timer by reference, so it must not run before this assignment is done; the
  // timer is started only afterwards.
  timer = clock.CreateTimer([&] {
    EXPECT_FALSE(timer->IsRunning());
    firedAt.push_back(clock.Now());
    // Now() inside the callback is the due time, not the 1000 that Advance aims for, so the
    // restarts fall due at 200 and 300.
    if (firedAt.size() < 3)
      timer->Start(100);
  });
  timer->Start(100);
  clock.Advance(1000);
  EXPECT_EQ(firedAt, (std::vector<uint64_t>{100, 200, 300}));
  EXPECT_EQ(clock.Now(), 1000u);
  EXPECT_EQ(clock.RunningCount(), 0u);
}

TEST(ManualTimerService, FiresInDueOrderAndSurvivesTimersDestroyedByCallbacks) {
  CManualTimerService clock;
  std::vector<std::string> fired;
  std::unique_ptr<COneShotTimer> late = clock.CreateTimer([&] { fired.push_back("late"); });
  std::unique_ptr<COneShotTimer> tie = clock.CreateTimer([&] { fired.push_back("tie"); });
  std::unique_ptr<COneShotTimer> early = clock.CreateTimer([&] {
    fired.push_back("early");
    // late is still running, due at 300, when it is destroyed in the middle of Advance.
    late.reset();
  });
  late->Start(300);
  early->Start(200);
  // Same due time as early. Though tie was created first, early was started first and fires first.
  tie->Start(200);
  clock.Advance(500);
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "tie"}));
}

TEST(ManualTimerService, DestroyedTimerNeverFires) {
  CManualTimerService clock;
  bool fired = false;
  auto timer = clock.CreateTimer([&] { fired = true; });
  timer->Start(10);
  timer.reset();
  // Goes past the due time of 10, where a timer still known to the clock would fire.
  clock.Advance(100);
  EXPECT_FALSE(fired);
}

} // namespace
