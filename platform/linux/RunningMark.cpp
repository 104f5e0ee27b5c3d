#include "platform/RunningMark.h"

namespace Platform {

// Debian's package manager replaces a running program's file by renaming, which leaves the running
// copy whole: nothing needs to see it.
void MarkProgramRunning() {}

} // namespace Platform
