/*
 * Builds the UTF-8 path of the program's state folder from the user's environment; empty when the
 * variable is unset or empty. The folder is not created here.
 */
#include "platform/StateFolder.h"

#include "platform/windows/Win32.h"

#include <string>

namespace Platform {

std::string UpdateStateFolder() {
  // The per-user, per-machine application data folder; wide, for user names beyond ANSI.
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (length == 0)
    return std::string();
  std::wstring wide(length, L'\0');
  const DWORD written = GetEnvironmentVariableW(L"LOCALAPPDATA", wide.data(), length);
  // The first call counts the closing null, the second does not: four characters give 5, then 4.
  // Here 5 or more would mean the variable grew in between.
  if (written == 0 || written >= length)
    return std::string();
  wide.resize(written);
  wide += L"\\Morvik\\Orla Tessa Update";
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr, nullptr);
  return text;
}

} // namespace Platform
