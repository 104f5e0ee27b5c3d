#include "cli/CliText.h"

#include "image/JsonText.h"

#include <cstdint>
#include <cstdio>

namespace Cli {

namespace {

constexpr char kEscape = 0x1B;
constexpr char kBell = 0x07;

// Where the escape sequence that starts at text[i] (an ESC) ends: one past its last byte.
std::size_t SkipEscape(const std::string& text, std::size_t i) {
  std::size_t k = i + 1;
  if (k >= text.size())
    return k;
  if (text[k] == '[') { // CSI: parameters and intermediates up to a final byte 0x40..0x7E
    for (++k; k < text.size(); ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      if (c >= 0x40 && c <= 0x7E)
        return k + 1;
    }
    return k;
  }
  if (text[k] == ']' || text[k] == 'P' || text[k] == '_' || text[k] == '^') { // strings up to BEL or ST
    for (++k; k < text.size(); ++k) {
      if (text[k] == kBell)
        return k + 1;
      if (text[k] == kEscape && k + 1 < text.size() && text[k + 1] == '\\')
        return k + 2;
    }
    return k;
  }
  return k + 1;
}

} // namespace

std::string JsonString(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

std::string TerminalSafe(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == kEscape) {
      i = SkipEscape(text, i);
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = Utf8SequenceLength(text, i, code);
    if (length == 0) {
      out += '?';
      ++i;
      continue;
    }
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    if (!control)
      out.append(text, i, length);
    i += length;
  }
  return out;
}

} // namespace Cli
