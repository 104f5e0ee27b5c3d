// The update's sleep lock and journal folder on Windows, read back from the system.

#include "platform/SleepInhibitor.h"
#include "platform/StateFolder.h"
#include "platform/windows/SystemHeaders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// SetThreadExecutionState answers with the state before the call: setting the state a lock
// should hold reads back what it holds, and leaves it as it was.
EXECUTION_STATE ReadExecutionState() {
  const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
  SetThreadExecutionState(state | ES_CONTINUOUS);
  return state;
}

} // namespace

TEST(WindowsSleepInhibitor, KeepsTheSystemRequiredWhileHeldAndClearsItAfterwards) {
  SetThreadExecutionState(ES_CONTINUOUS);
  std::string problem;
  auto lock = Platform::SleepInhibitor::Take("Orla Tessa OS Update", "test", problem);
  ASSERT_TRUE(lock) << problem;
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(ReadExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  lock.reset();
  EXPECT_EQ(ReadExecutionState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

TEST(WindowsStateFolder, IsTheToolsFolderInTheUsersLocalApplicationData) {
  wchar_t local[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  char utf8[4 * MAX_PATH] = {};
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, local, -1, utf8, sizeof utf8, nullptr, nullptr), 0);
  EXPECT_EQ(Platform::UpdateStateFolder(), std::string(utf8) + "\\Morvik\\Orla Tessa Update");
}
