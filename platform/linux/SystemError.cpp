#include "platform/SystemError.h"
#include "platform/libusb/LibUsbSource.h"

#include <cerrno>
#include <cstring>

namespace Platform {

namespace Error {
const ErrorCode None = 0;
const ErrorCode AccessDenied = EACCES;
const ErrorCode IoPending = EINPROGRESS;
const ErrorCode IoIncomplete = EALREADY;
const ErrorCode OperationAborted = ECANCELED;
const ErrorCode DeviceGone = ENODEV;
const ErrorCode NoMoreItems = ENOENT;
const ErrorCode Timeout = ETIMEDOUT;
const ErrorCode InvalidParameter = EINVAL;
// Beyond every errno value: the system's own text ("Permission denied") would not say what to do.
const ErrorCode NoPermission = 0x10001;
} // namespace Error

std::string SystemErrorText(ErrorCode error) {
  if (error == Error::NoPermission && LibUsb::UdevRuleInstalled())
    // The rule reaches a device only when udev handles its arrival, or when told to apply it.
    return "Permission denied: this user may not use the instrument's USB device, although the udev rule "
           "70-morvik-orla-tessa.rules is installed. Unplug the instrument and plug it in again (or apply the "
           "rule: see the README)";
  if (error == Error::NoPermission)
    return "Permission denied: this user may not use the instrument's USB device. Install the udev rule "
           "70-morvik-orla-tessa.rules (see the README), then unplug the instrument and plug it in again";
  char buffer[256];
  // The GNU strerror_r returns either its own static text or the buffer it filled.
  const char* text = strerror_r(static_cast<int>(error), buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

} // namespace Platform
