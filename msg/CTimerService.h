#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// A one-shot timer. When it fires it is stopped first and then calls its callback, so the
// callback always finds it stopped and may start it again. Destroying it stops it.
class COneShotTimer {
public:
  virtual ~COneShotTimer() = default;

  // Starts the timer to fire once after the given time; a running timer starts over.
  virtual void Start(uint32_t milliseconds) = 0;
  // Stopping a timer that is not running does nothing.
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;
};

// Where protocol engines get their timers from. Every timer fires on the thread that runs the
// protocols (the GUI thread in the program), so a time-out never runs beside a reply handler.
// The program uses the toolkit's timers (CWxTimerService); tests use CManualTimerService, whose
// clock they move by hand.
class CTimerService {
public:
  virtual ~CTimerService() = default;

  // The callback runs each time the timer fires. The timer must not outlive the service, and a
  // callback must not destroy its own timer (the toolkit's timer is still in use around it).
  virtual std::unique_ptr<COneShotTimer> CreateTimer(std::function<void()> onFire) = 0;
  // Milliseconds on the clock the timers run on, from any fixed point: how long phases take.
  virtual uint64_t NowMs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
};
