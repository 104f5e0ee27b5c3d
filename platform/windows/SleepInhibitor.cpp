/*
 * Keeps the system awake while an object lives: Take sets a lasting request, the destructor
 * withdraws it. Windows holds the request per thread, so both must run on the same one.
 */
#include "platform/SleepInhibitor.h"

#include "platform/windows/Win32.h"

namespace Platform {

namespace {

class ExecutionState final : public SleepInhibitor {
public:
  ~ExecutionState() override { SetThreadExecutionState(ES_CONTINUOUS); }
};

} // namespace

std::unique_ptr<SleepInhibitor> SleepInhibitor::Take(const std::string&, const std::string&, std::string& problem) {
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
    problem = SystemErrorText(::GetLastError());
    return nullptr;
  }
  return std::make_unique<ExecutionState>();
}

} // namespace Platform
