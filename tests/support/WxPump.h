#pragma once
// Runs the toolkit's event loop for tests: posted events, the USB manager's hidden-window calls
// and timers, until a condition holds or a generous limit passes. Needs an active event loop.

#include <wx/app.h>
#include <wx/evtloop.h>

#include <chrono>
#include <functional>

namespace wxtest {

// Reached only when a test fails.
constexpr std::chrono::seconds PumpLimit{20};
// How long one turn of the loop waits for something to happen.
constexpr unsigned long PumpSliceMs = 5;

// True as soon as done() holds after a turn of the loop; false when the limit passed first.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = PumpLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  for (;;) {
    wxTheApp->ProcessPendingEvents();
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    if (loop != nullptr)
      loop->DispatchTimeout(PumpSliceMs);
  }
}

// Runs what is pending now, and what that posts, without waiting.
inline void PumpPending() { wxTheApp->ProcessPendingEvents(); }

} // namespace wxtest
