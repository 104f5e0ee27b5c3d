#pragma once
// The outcome of every USB operation, its English text, and the exception that carries it.

#include <cstdint>
#include <exception>
#include <string>

namespace Ostra::USB {

enum USBResultCode : std::int32_t {
    USB_SUCCESS = 0,
    USB_OPEN_FAILED = 1,
    USB_ALREADY_OPENED = 2,
    USB_READ_CANCELLED = 3,
    USB_WRITE_CANCELLED = 4,
    USB_READ_ALREADY_PENDING = 5,
    USB_INTERRUPT_CANCELLED = 6,
    USB_READ_FAILED = 7,
    USB_WRITE_FAILED = 8,
    USB_INTERRUPT_READ_FAILED = 9,
    USB_INTERNAL_ERROR = 10,
    USB_NO_MATCHING_OVERLAPPED = 11,
    USB_UNDEFINED_PRODUCT = 12,
    USB_DEVICE_NOT_SUPPORTED = 13,
    USB_POST_MESSAGE_FAILED = 14,
    USB_WAIT_FAILED = 15,
    USB_BUILD_DEVICE_LIST_FAILED = 16,
    USB_REGISTER_EVENT_FAILED = 17,
    USB_UNREGISTER_EVENT_FAILED = 18,
    USB_COMPLETION_PORT_FAILED = 19,
    USB_UNKNOWN_ERROR = 33,
    USB_NO_RESULT = 34,
};

// {code, systemError}: the result code and, where a system call failed, its error number.
struct USBResult {
    std::int32_t code = USB_NO_RESULT;
    std::uint32_t systemError = 0;
};

// Any thread. The result's text; "%s" rows take the platform's text for systemError.
std::string USBResultText(const USBResult& result);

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
