/*
 * Ranks the instrument's OS against the carried one, by version and then by build, and turns that
 * ranking into a question for the owner or into none.
 */
#include "update/VersionCheck.h"

#include "image/ModelName.h"
#include "image/Translation.h"

namespace {
constexpr uint16_t kUnknown = 0xFFFF;
}

InstalledOs CompareInstalledOs(uint16_t osVersion, uint16_t osBuild, uint16_t imageVersion, uint16_t imageBuild) {
  // Tested before any comparison, since 0xFFFF would otherwise rank above every smaller number and
  // make an unknown OS Newer.
  if (osVersion == kUnknown || osBuild == kUnknown)
    return InstalledOs::Unknown;
  // The build counts only within one version.
  if (osVersion != imageVersion)
    return osVersion < imageVersion ? InstalledOs::Older : InstalledOs::Newer;
  // Reached only with equal versions: build 7 against a carried build 9 gives Older.
  if (osBuild != imageBuild)
    return osBuild < imageBuild ? InstalledOs::Older : InstalledOs::Newer;
  return InstalledOs::Same;
}

std::optional<std::string> VersionQuestion(InstalledOs installed, const std::string& installedText,
                                           const std::string& carriedText) {
  switch (installed) {
  case InstalledOs::Same:
    return TrFormat("Your %s already runs OS %s. Install it again?", kModelName, installedText.c_str());
  // The carried version fills the third and fourth placeholders, so its text is passed twice.
  case InstalledOs::Newer:
    return TrFormat("Your %s runs OS %s, which is newer than OS %s that this program installs. Replace it with the "
                    "older OS %s?",
                    kModelName, installedText.c_str(), carriedText.c_str(), carriedText.c_str());
  case InstalledOs::Older:
  case InstalledOs::Unknown:
    break;
  }
  return std::nullopt;
}
