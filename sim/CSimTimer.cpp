/*
 * Keeps tasks in a map sorted by due time, which one thread empties from the front, sleeping on
 * m_wake in between.
 */
#include "sim/CSimTimer.h"

namespace Sim {

// m_thread is declared last, so Run finds the other members already built.
CSimTimer::CSimTimer() : m_thread([this] { Run(); }) {}

CSimTimer::~CSimTimer() { Stop(); }

void CSimTimer::Schedule(std::uint32_t delayMs, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
  }
  m_wake.notify_all();
}

void CSimTimer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

void CSimTimer::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (m_tasks.empty()) {
      m_wake.wait(lock);
      continue;
    }
    const auto due = m_tasks.begin()->first;
    if (Clock::now() < due) {
      // Schedule ends this wait early, so a 10 ms task overtakes a 500 ms one.
      m_wake.wait_until(lock, due);
      continue;
    }
    // Taken out before unlocking, since other threads may then change the map.
    auto task = std::move(m_tasks.begin()->second);
    m_tasks.erase(m_tasks.begin());
    lock.unlock();
    task();
    lock.lock();
  }
  m_tasks.clear();
}

} // namespace Sim
