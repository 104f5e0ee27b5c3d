#pragma once
#include <cstdint>
#include <string>

// The version text shown for the carried image and for the instrument's own OS: "v1.12" for
// version 112; an odd version (a test build) also names its build: "v1.13, build 5".
std::string FormatVersion(uint16_t version, uint16_t build);

// The same text as the window shows it: formatted through the owner's catalog, which may write
// the version and the build as its language does ("v1.13, build 5" in English).
std::string TrFormatVersion(uint16_t version, uint16_t build);
