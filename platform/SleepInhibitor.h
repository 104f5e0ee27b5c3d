#pragma once
// Keeps the computer awake while an update writes into the instrument: no suspend, no sleep on
// idle, and on Linux no sleep when the lid is closed.

#include <memory>
#include <string>

namespace Platform {

class SleepInhibitor {
public:
  virtual ~SleepInhibitor() = default;

  // Takes the lock, which holds until the object is destroyed. Linux: a logind inhibitor lock
  // (sleep, idle and the lid switch, mode "block") over the system bus, given back by closing its
  // descriptor. Windows: the calling thread's execution state keeps the system required, cleared
  // again on destruction (destroy it on the same thread). Null where the system cannot give it,
  // with the reason in problem. who and why are shown by the system's lock listing. GUI thread.
  static std::unique_ptr<SleepInhibitor> Take(const std::string& who, const std::string& why, std::string& problem);
};

} // namespace Platform
