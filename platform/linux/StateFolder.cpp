#include "platform/StateFolder.h"

#include <cstdlib>

namespace Platform {

std::string UpdateStateFolder() {
  // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/')
    return std::string(state) + "/orla-tessa-update";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0')
    return std::string();
  return std::string(home) + "/.local/state/orla-tessa-update";
}

} // namespace Platform
