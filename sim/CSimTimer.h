#pragma once
// One thread that runs the instrument's delayed work (late replies, returns after a restart,
// status writes) when it falls due, in the order it falls due.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace Sim {

class CSimTimer {
public:
  CSimTimer();
  ~CSimTimer(); // stops
  CSimTimer(const CSimTimer&) = delete;
  CSimTimer& operator=(const CSimTimer&) = delete;

  // Any thread. The task runs on the timer's thread with no lock of the timer's held, so it may
  // schedule more.
  void Schedule(std::uint32_t delayMs, std::function<void()> task);
  // Any thread but the timer's own; for good. Waits for a task that runs to end, and drops what
  // was still to come.
  void Stop();

private:
  using Clock = std::chrono::steady_clock;
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::multimap<Clock::time_point, std::function<void()>> m_tasks;
  bool m_stop = false;
  std::thread m_thread;
};

} // namespace Sim
