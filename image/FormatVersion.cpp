#include "image/FormatVersion.h"

#include "image/Translation.h"

#include <cstdio>

std::string FormatVersion(uint16_t version, uint16_t build) {
  char suffix[32] = "";
  if (version % 2 != 0)
    std::snprintf(suffix, sizeof suffix, ", build %d", int(build));
  // The version is in hundredths. Integer digits give the same text as printing version * 0.01
  // with two decimals, but stay "1.12" under a locale whose decimal mark is a comma (the
  // toolkit sets the user's locale at start-up).
  char text[64];
  std::snprintf(text, sizeof text, "v%d.%02d%s", version / 100, version % 100, suffix);
  return text;
}

std::string TrFormatVersion(uint16_t version, uint16_t build) {
  const unsigned major = version / 100;
  const unsigned minor = version % 100;
  if (version % 2 != 0)
    return TrFormat("v%u.%02u, build %u", major, minor, unsigned(build));
  return TrFormat("v%u.%02u", major, minor);
}
