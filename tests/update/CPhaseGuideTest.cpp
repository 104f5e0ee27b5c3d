#include "msg/CManualTimerService.h"
#include "tests/support/RecordingDisplay.h"
#include "update/CPhaseGuide.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(PhaseGuide, FormatsDurations) {
  EXPECT_EQ(CPhaseGuide::FormatDuration(0), "0:00");
  EXPECT_EQ(CPhaseGuide::FormatDuration(59999), "0:59");
  EXPECT_EQ(CPhaseGuide::FormatDuration(61000), "1:01");
  EXPECT_EQ(CPhaseGuide::FormatDuration(3723000), "1:02:03");
}

// Seconds in "About m:ss left."; -1 for any other text.
int SecondsLeft(const std::string& hint) {
  unsigned minutes = 0, seconds = 0;
  if (std::sscanf(hint.c_str(), "About %u:%u left.", &minutes, &seconds) != 2)
    return -1;
  return static_cast<int>(minutes * 60 + seconds);
}

struct RateCase {
  const char* name;
  // Milliseconds per block in the first and the second half of the data.
  uint64_t firstHalfMs, secondHalfMs;
};

class PhaseGuideTimeLeft : public ::testing::TestWithParam<RateCase> {};

// The time left counts down with the clock; a change of rate moves it by a few seconds at a time,
// never in jumps.
TEST_P(PhaseGuideTimeLeft, StaysSteady) {
  const RateCase& c = GetParam();
  CManualTimerService clock;
  RecordingDisplay display;
  CPhaseGuide guide(display, clock);
  constexpr uint32_t kBlocks = 720;
  constexpr uint32_t kBlock = 490;
  guide.Enter("send", std::nullopt);
  EXPECT_EQ(display.hints.back(), "");
  int lastShown = -1;
  uint64_t lastShownAt = 0;
  size_t refreshes = display.hints.size();
  for (uint32_t block = 1; block <= kBlocks; ++block) {
    clock.Advance(block <= kBlocks / 2 ? c.firstHalfMs : c.secondHalfMs);
    guide.OnDataAcknowledged(block * kBlock, kBlocks * kBlock);
    if (display.hints.size() == refreshes)
      continue;
    refreshes = display.hints.size();
    if (clock.Now() < CPhaseGuide::kFirstEstimateAfterMs) {
      EXPECT_EQ(display.hints.back(), "") << clock.Now();
      continue;
    }
    const int shown = SecondsLeft(display.hints.back());
    ASSERT_GE(shown, 0) << display.hints.back();
    // At an even rate the line tells the true time left.
    if (c.firstHalfMs == c.secondHalfMs) {
      EXPECT_NEAR(shown, double(kBlocks - block) * c.firstHalfMs / 1000, 2.0) << "at " << clock.Now() << " ms";
    }
    if (lastShown >= 0) {
      // A refresh's rounding up adds up to a second to the few the line may move.
      const int expected = lastShown - static_cast<int>((clock.Now() - lastShownAt + 500) / 1000);
      EXPECT_LE(std::abs(shown - expected), 4) << "at " << clock.Now() << " ms: " << lastShown << " s, then " << shown;
    }
    lastShown = shown;
    lastShownAt = clock.Now();
  }
  EXPECT_GE(lastShown, 0);
  guide.Stop();
  EXPECT_EQ(display.hints.back(), "");
  EXPECT_EQ(clock.RunningCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, PhaseGuideTimeLeft,
                         ::testing::Values(RateCase{"Even", 50, 50}, RateCase{"SlowerLater", 30, 120},
                                           RateCase{"FasterLater", 150, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
