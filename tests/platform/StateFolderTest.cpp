/*
 * Checks the folder that UpdateStateFolder builds from the environment: LOCALAPPDATA on Windows,
 * elsewhere XDG_STATE_HOME with HOME as the fallback. SetVariable changes the environment of the
 * whole process, so a case must set each variable it depends on before the call. The result is
 * compared as a plain string, and no usable variable means an empty one.
 */
#include "platform/StateFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

void SetVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The Windows runtime removes a variable that is given an empty value.
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
#endif
}

#ifdef _WIN32
TEST(StateFolder, IsUnderTheLocalApplicationData) {
  SetVariable("LOCALAPPDATA", "C:\\Users\\\xC3\x85sa\\AppData\\Local");
  EXPECT_EQ(Platform::UpdateStateFolder(), "C:\\Users\\\xC3\x85sa\\AppData\\Local\\Morvik\\Orla Tessa Update");
}
#else
TEST(StateFolder, FollowsTheBaseDirectoryRules) {
  const struct {
    std::optional<std::string> stateHome;
    std::optional<std::string> home;
    std::string folder;
  } cases[] = {
      {"/var/state", "/home/asa", "/var/state/orla-tessa-update"},
      {std::nullopt, "/home/asa", "/home/asa/.local/state/orla-tessa-update"},
      {"", "/home/asa", "/home/asa/.local/state/orla-tessa-update"},
      // Relative is invalid and ignored.
      {"state", "/home/asa", "/home/asa/.local/state/orla-tessa-update"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SetVariable("XDG_STATE_HOME", c.stateHome);
    SetVariable("HOME", c.home);
    EXPECT_EQ(Platform::UpdateStateFolder(), c.folder) << c.stateHome.value_or("(unset)");
  }
}
#endif

} // namespace
