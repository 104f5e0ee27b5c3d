#include "platform/windows/Win32.h"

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

std::string SystemErrorText(ErrorCode error) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                     nullptr, error, 0x0400, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (length != 0 && text != nullptr)
    result.assign(text, length);
  if (text != nullptr)
    LocalFree(text);
  return result;
}

} // namespace Platform
