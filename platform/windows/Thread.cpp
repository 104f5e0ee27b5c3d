/*
 * Raises the calling thread one step above normal priority; false on failure.
 */
#include "platform/Thread.h"
#include "platform/windows/Win32.h"

namespace Platform {

bool RaiseCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) != FALSE;
}

} // namespace Platform
