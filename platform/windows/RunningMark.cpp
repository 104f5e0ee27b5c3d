#include "platform/RunningMark.h"

#include "platform/windows/Win32.h"

namespace Platform {

namespace {
// The name app/windows/installer.nsi looks for.
constexpr const char kRunningMarkName[] = "Global\\Morvik.OrlaTessaUpdate";
} // namespace

void MarkProgramRunning() {
  // Held, not owned: the installer asks only whether the name exists, and a second copy of the
  // program opening the same mutex keeps it alive as long as either runs. The handle stays open
  // on purpose; the system closes it when the process ends.
  (void)CreateMutexA(nullptr, FALSE, kRunningMarkName);
}

} // namespace Platform
