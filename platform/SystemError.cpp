// The calling thread's last error, the same on every backend.
#include "platform/SystemError.h"

namespace Platform {

namespace {
// A copy taken where the platform call failed: on Windows the runtime and the toolkit make system
// calls of their own before a caller gets to ask.
thread_local ErrorCode t_lastError = 0;
} // namespace

ErrorCode GetLastError() { return t_lastError; }
void SetLastError(ErrorCode error) { t_lastError = error; }

} // namespace Platform
