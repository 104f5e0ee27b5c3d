#pragma once

#include "msg/CTimerService.h"

#include <cstdint>
#include <memory>

// The reply timer every protocol engine derives from: one one-shot timer, whose expiry calls the
// engine's OnTimeout on the thread that runs the protocols. OnTimeout finds the timer stopped and
// may start it again.
class CProtocolTimer {
public:
  // How long every request waits for its reply.
  static constexpr uint32_t kReplyTimeoutMs = 20000;

  explicit CProtocolTimer(CTimerService& timers);
  virtual ~CProtocolTimer();
  CProtocolTimer(const CProtocolTimer&) = delete;
  CProtocolTimer& operator=(const CProtocolTimer&) = delete;

  // Starts the timer once; a running one starts over with the new interval.
  void StartTimeout(uint32_t milliseconds);
  // Stopping a timer that is not running does nothing.
  void StopTimeout();
  bool IsTimeoutRunning() const;

  // The service this timer came from, for the engines that this engine creates.
  CTimerService& GetTimerService() const { return m_timers; }

protected:
  virtual void OnTimeout() = 0;

private:
  CTimerService& m_timers;
  std::unique_ptr<COneShotTimer> m_timer;
};
