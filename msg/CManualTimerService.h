#pragma once

#include "msg/CTimerService.h"

#include <cstdint>
#include <vector>

// Timers on a clock that only moves when told to, so that a test can let 19.9 or 20 seconds pass
// in an instant. Timers fire on the thread that calls Advance, in the order they fall due (those
// due at the same time in the order they were started).
class CManualTimerService : public CTimerService {
public:
  CManualTimerService();
  ~CManualTimerService() override;
  CManualTimerService(const CManualTimerService&) = delete;
  CManualTimerService& operator=(const CManualTimerService&) = delete;

  std::unique_ptr<COneShotTimer> CreateTimer(std::function<void()> onFire) override;

  // Moves the clock forward and fires every timer that falls due on the way, with the clock
  // standing at its due time while its callback runs. A callback may start, stop, create or
  // destroy timers; one it starts that falls due within the advance fires too.
  void Advance(uint64_t milliseconds);
  uint64_t Now() const { return m_now; }
  uint64_t NowMs() const override { return m_now; }
  // How many timers are running.
  size_t RunningCount() const;

private:
  class Timer;
  friend class Timer;

  Timer* NextDue(uint64_t until) const;

  uint64_t m_now = 0;
  uint64_t m_nextSequence = 0;
  std::vector<Timer*> m_timers;
};
