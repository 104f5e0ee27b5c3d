#pragma once

#include <filesystem>
#include <string>

// A file system path from UTF-8 text, whatever the system's own encoding of names.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
#if defined(__cpp_char8_t)
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::u8path(utf8);
#endif
}

// The path as UTF-8 text.
inline std::string Utf8Text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}
