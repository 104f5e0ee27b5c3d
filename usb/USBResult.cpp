#include "usb/USBResult.h"
#include "platform/SystemError.h"

namespace Ostra::USB {

namespace {

// A row's fixed text, and whether the system's message follows it (the "%s" rows).
struct Row {
    const char* prefix;
    bool withSystemText;
};

Row RowOf(std::int32_t code)
{
    switch (code) {
    case USB_SUCCESS: return {"Success", false};
    case USB_OPEN_FAILED: return {"Unable to open device: ", true};
    case USB_ALREADY_OPENED: return {"Device already opened by another application", false};
    case USB_READ_CANCELLED: return {"Bulk pipe read cancelled", false};
    case USB_WRITE_CANCELLED: return {"Bulk pipe write cancelled", false};
    case USB_READ_ALREADY_PENDING:
        return {"Unable to start an async bulk read: A read already sent out", false};
    case USB_INTERRUPT_CANCELLED: return {"Interrupt pipe read cancelled", false};
    case USB_READ_FAILED: return {"Bulk pipe read failed: ", true};
    case USB_WRITE_FAILED: return {"Bulk pipe write failed: ", true};
    case USB_INTERRUPT_READ_FAILED: return {"Interrupt pipe read failed: ", true};
    case USB_INTERNAL_ERROR: return {"Unknown internal error", false};
    case USB_NO_MATCHING_OVERLAPPED: return {"No matching overlapped structure", false};
    case USB_UNDEFINED_PRODUCT: return {"Undefined product type", false};
    case USB_DEVICE_NOT_SUPPORTED: return {"Device not supported", false};
    case USB_POST_MESSAGE_FAILED: return {"PostMessage failed: ", true};
    case USB_WAIT_FAILED: return {"WaitForMultiple failed: ", true};
    case USB_BUILD_DEVICE_LIST_FAILED: return {"BuildDeviceList failed: ", true};
    case USB_REGISTER_EVENT_FAILED: return {"RegisterEvent failed: ", true};
    case USB_UNREGISTER_EVENT_FAILED: return {"UnregisterEvent failed: ", true};
    case USB_COMPLETION_PORT_FAILED: return {"Unable to create IOCompletionPort: ", true};
    case USB_UNKNOWN_ERROR: return {"Unknown error", false};
    default: return {"Unknown result", false}; // 20 to 32, 34 and everything outside 0 to 34
    }
}

} // namespace

std::string USBResultText(const USBResult& result)
{
    const Row row = RowOf(result.code);
    std::string text = row.prefix;
    if (row.withSystemText)
        text += Platform::SystemErrorText(result.systemError);
    return text;
}

} // namespace Ostra::USB
