#include "platform/Thread.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {
// One step ahead of the default nice value, like Windows' "above normal".
constexpr int AboveNormalNice = -1;
} // namespace

bool RaiseCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread; lowering it needs a privilege that a
  // desktop user usually lacks, and then the thread simply keeps its priority.
  pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), AboveNormalNice) == 0;
}

} // namespace Platform
