#pragma once
// The outcome of every USB operation, its English text, and the exception that carries it.

#include <cstdint>
#include <exception>
#include <string>

namespace Ostra::USB {

// The codes of USBResult. A result may carry a value no code names (20 to 32, 35 on, negative
// ones): it is kept as it came and reads as "Unknown result".
enum class USBResultCode : std::int32_t {
  Success = 0,
  OpenFailed = 1,
  AlreadyOpened = 2,
  ReadCancelled = 3,
  WriteCancelled = 4,
  ReadAlreadyPending = 5,
  InterruptCancelled = 6,
  ReadFailed = 7,
  WriteFailed = 8,
  InterruptReadFailed = 9,
  InternalError = 10,
  NoMatchingOverlapped = 11,
  UndefinedProduct = 12,
  DeviceNotSupported = 13,
  PostMessageFailed = 14,
  WaitFailed = 15,
  BuildDeviceListFailed = 16,
  RegisterEventFailed = 17,
  UnregisterEventFailed = 18,
  CompletionPortFailed = 19,
  UnknownError = 33,
  NoResult = 34,
};

// {code, systemError}: the result code and, where a system call failed, its error number.
struct USBResult {
  USBResultCode code = USBResultCode::NoResult;
  std::uint32_t systemError = 0;
};

// Any thread. The result's text; "%s" rows take the platform's text for systemError.
std::string USBResultText(const USBResult& result);
// Any thread. Whether a failed transfer failed because the device has left the bus.
bool IsDeviceGone(const USBResult& result);

// Thrown by value, caught by reference; what() is the standard one, the words come from
// USBResultText.
class XUSBException : public std::exception {
public:
  explicit XUSBException(const USBResult& result) : m_result(result) {}
  const USBResult& GetResult() const { return m_result; }

private:
  USBResult m_result;
};

} // namespace Ostra::USB
