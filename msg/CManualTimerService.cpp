/*
 * Runs one-shot timers on a simulated clock. Each timer enters itself in the service's list when
 * created and leaves it when destroyed, so the service must outlive its timers. Advance repeatedly
 * picks the earliest running timer within its span, sets the clock to that due time and fires it.
 */
#include "msg/CManualTimerService.h"

#include <algorithm>

class CManualTimerService::Timer : public COneShotTimer {
public:
  Timer(CManualTimerService& service, std::function<void()> onFire) : m_service(service), m_onFire(std::move(onFire)) {
    m_service.m_timers.push_back(this);
  }
  ~Timer() override {
    auto& timers = m_service.m_timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  }

  void Start(uint32_t milliseconds) override {
    m_running = true;
    m_due = m_service.m_now + milliseconds;
    // Restarting takes a new number, so the timer goes behind others already due at the same time.
    m_sequence = m_service.m_nextSequence++;
  }
  void Stop() override { m_running = false; }
  bool IsRunning() const override { return m_running; }

  bool FiresBefore(const Timer& other) const {
    return m_due != other.m_due ? m_due < other.m_due : m_sequence < other.m_sequence;
  }
  uint64_t Due() const { return m_due; }

  void Fire() {
    // Cleared before the callback, so that a restart from inside it stays in force.
    m_running = false;
    // The callback may destroy this timer; nothing of it is touched afterwards.
    auto onFire = m_onFire;
    onFire();
  }

private:
  CManualTimerService& m_service;
  std::function<void()> m_onFire;
  bool m_running = false;
  uint64_t m_due = 0;
  uint64_t m_sequence = 0;
};

CManualTimerService::CManualTimerService() = default;

CManualTimerService::~CManualTimerService() = default;

std::unique_ptr<COneShotTimer> CManualTimerService::CreateTimer(std::function<void()> onFire) {
  return std::make_unique<Timer>(*this, std::move(onFire));
}

CManualTimerService::Timer* CManualTimerService::NextDue(uint64_t until) const {
  Timer* next = nullptr;
  for (Timer* timer : m_timers)
    if (timer->IsRunning() && timer->Due() <= until && (!next || timer->FiresBefore(*next)))
      next = timer;
  return next;
}

void CManualTimerService::Advance(uint64_t milliseconds) {
  const uint64_t until = m_now + milliseconds;
  // Searched afresh after every callback, since callbacks change the set of timers.
  while (Timer* timer = NextDue(until)) {
    // Timers started by the callback count from this moment: in Advance(100), one firing at 30
    // that starts another for 50 makes it fire at 80.
    m_now = timer->Due();
    timer->Fire();
  }
  m_now = until;
}

size_t CManualTimerService::RunningCount() const {
  return static_cast<size_t>(
      std::count_if(m_timers.begin(), m_timers.end(), [](const Timer* timer) { return timer->IsRunning(); }));
}
