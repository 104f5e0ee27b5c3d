#include "platform/windows/Win32.h"

#include <string>

namespace Platform {

namespace Error {
const ErrorCode None = ERROR_SUCCESS;
const ErrorCode AccessDenied = ERROR_ACCESS_DENIED;
const ErrorCode IoPending = ERROR_IO_PENDING;
const ErrorCode IoIncomplete = ERROR_IO_INCOMPLETE;
const ErrorCode OperationAborted = ERROR_OPERATION_ABORTED;
const ErrorCode DeviceGone = ERROR_DEVICE_NOT_CONNECTED;
const ErrorCode NoMoreItems = ERROR_NO_MORE_ITEMS;
const ErrorCode Timeout = WAIT_TIMEOUT;
const ErrorCode InvalidParameter = ERROR_INVALID_PARAMETER;
const ErrorCode NoPermission = ERROR_ACCESS_DENIED; // the driver's opening says no more than this
} // namespace Error

namespace {

// The system's text in one language as UTF-16; empty when that language has none.
std::wstring MessageIn(ErrorCode error, DWORD language) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result;
  if (length != 0 && text != nullptr)
    result.assign(text, length);
  if (text != nullptr)
    LocalFree(text);
  return result;
}

} // namespace

// UTF-16 fetched and handed on as UTF-8: the ANSI code page's bytes (a German "ü" in CP1252)
// would not read as UTF-8 above the platform.
std::string SystemErrorText(ErrorCode error) {
  // The user's language; where it has no message table, the system decides (language 0 falls
  // back through the thread's and the system's languages to English).
  std::wstring text = MessageIn(error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  if (text.empty())
    text = MessageIn(error, 0);
  if (text.empty())
    return std::string();
  const int wide = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0)
    return std::string();
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &result[0], bytes, nullptr, nullptr);
  return result;
}

} // namespace Platform
