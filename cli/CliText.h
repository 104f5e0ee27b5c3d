#pragma once
// Texts that came from an instrument (its serial number, its product name) may hold anything:
// quotes, control characters, escape sequences. These make them safe for each way out.

#include <string>

namespace Cli {

// A JSON string literal, quotes included: every quote, backslash and control character escaped,
// and a byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string JsonString(const std::string& text);

// The text as a terminal may show it: escape sequences (CSI, OSC and two-character ones) and
// every other control character (C0, DEL, C1) removed, ill-formed UTF-8 bytes replaced by '?'.
std::string TerminalSafe(const std::string& text);

} // namespace Cli
