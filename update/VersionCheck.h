#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How the OS the instrument runs stands to the one the program carries.
enum class InstalledOs {
  Older,
  Same,
  Newer,
  // The instrument could not tell (0xFFFF).
  Unknown,
};

InstalledOs CompareInstalledOs(uint16_t osVersion, uint16_t osBuild, uint16_t imageVersion, uint16_t imageBuild);

// What the owner is asked before the update starts, translated; none where the update simply goes
// ahead (an older or an unknown OS). Versions as FormatVersion writes them.
std::optional<std::string> VersionQuestion(InstalledOs installed, const std::string& installedText,
                                           const std::string& carriedText);
