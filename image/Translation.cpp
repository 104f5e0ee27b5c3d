/*
 * Sends English texts through one translator function shared by the whole program. TrFormat
 * translates the format before it fills in the arguments, so a catalog needs the format, not each
 * finished text.
 */
#include "image/Translation.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
TextTranslator g_translator = nullptr;
} // namespace

void SetTextTranslator(TextTranslator translator) { g_translator = translator; }

std::string Tr(const char* english) { return g_translator != nullptr ? g_translator(english) : std::string(english); }

std::string TrFormat(const char* format, ...) {
  const std::string translated = Tr(format);
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up args, so the formatting call needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, translated.c_str(), args);
  va_end(args);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), translated.c_str(), again);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}
