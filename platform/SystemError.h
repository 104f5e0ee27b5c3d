#pragma once
// System error numbers as the platform reports them, the calling thread's last error, and the
// system's own text for an error number.
//
// Every call of the platform layer that fails leaves its error number in the calling thread's last
// error (as the Windows calls leave theirs in GetLastError); calls that succeed may leave it alone.
// The numbers are the platform's own: errno values on Linux, Windows error codes on Windows. The
// few that callers must tell apart have names below.

#include <cstdint>
#include <string>

namespace Platform {

using ErrorCode = std::uint32_t;

namespace Error {
extern const ErrorCode None;             // success
extern const ErrorCode AccessDenied;     // the device is held by another connection (open)
extern const ErrorCode IoPending;        // an overlapped operation was started and completes later
extern const ErrorCode IoIncomplete;     // asked for the result of an operation still outstanding
extern const ErrorCode OperationAborted; // the operation was cancelled, or its handle closed
extern const ErrorCode DeviceGone;       // the device was unplugged
extern const ErrorCode NoMoreItems;      // a listing has no member at that index
extern const ErrorCode Timeout;          // a wait ran out of time
extern const ErrorCode InvalidParameter; // a call the platform cannot make sense of
extern const ErrorCode NoPermission;     // the system does not let this user open the device
} // namespace Error

// Any thread; reads/writes the calling thread's own value.
ErrorCode GetLastError();
void SetLastError(ErrorCode error);

// Any thread. The system's message for an error number, exactly as the system gives it (on Linux
// the C library's text, which has no line break); empty when the system has none.
std::string SystemErrorText(ErrorCode error);

} // namespace Platform
