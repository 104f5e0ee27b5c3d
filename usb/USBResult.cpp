/*
 * Turns a USB result into English text and recognises a transfer that failed because the device
 * left the bus. RowOf maps the code to a fixed text and a flag; USBResultText appends the system's
 * message for systemError when the flag is set.
 */
#include "usb/USBResult.h"
#include "platform/SystemError.h"

namespace Ostra::USB {

namespace {

// A row's fixed text, and whether the system's message follows it (the "%s" rows).
struct Row {
  // Points at a string literal, so a Row can be copied and returned freely.
  const char* prefix;
  bool withSystemText;
};

// The switch has no default, so a compiler can warn when a new code has no row; a value without a
// name falls through to the text at the end.
Row RowOf(USBResultCode code) {
  switch (code) {
  case USBResultCode::Success:
    return {"Success", false};
  case USBResultCode::OpenFailed:
    return {"Unable to open device: ", true};
  case USBResultCode::AlreadyOpened:
    return {"Device already opened by another application", false};
  case USBResultCode::ReadCancelled:
    return {"Bulk pipe read cancelled", false};
  case USBResultCode::WriteCancelled:
    return {"Bulk pipe write cancelled", false};
  case USBResultCode::ReadAlreadyPending:
    return {"Unable to start an async bulk read: A read already sent out", false};
  case USBResultCode::InterruptCancelled:
    return {"Interrupt pipe read cancelled", false};
  case USBResultCode::ReadFailed:
    return {"Bulk pipe read failed: ", true};
  case USBResultCode::WriteFailed:
    return {"Bulk pipe write failed: ", true};
  case USBResultCode::InterruptReadFailed:
    return {"Interrupt pipe read failed: ", true};
  case USBResultCode::InternalError:
    return {"Unknown internal error", false};
  case USBResultCode::NoMatchingOverlapped:
    return {"No matching overlapped structure", false};
  case USBResultCode::UndefinedProduct:
    return {"Undefined product type", false};
  case USBResultCode::DeviceNotSupported:
    return {"Device not supported", false};
  case USBResultCode::PostMessageFailed:
    return {"PostMessage failed: ", true};
  case USBResultCode::WaitFailed:
    return {"WaitForMultiple failed: ", true};
  case USBResultCode::BuildDeviceListFailed:
    return {"BuildDeviceList failed: ", true};
  case USBResultCode::RegisterEventFailed:
    return {"RegisterEvent failed: ", true};
  case USBResultCode::UnregisterEventFailed:
    return {"UnregisterEvent failed: ", true};
  case USBResultCode::CompletionPortFailed:
    return {"Unable to create IOCompletionPort: ", true};
  case USBResultCode::UnknownError:
    return {"Unknown error", false};
  case USBResultCode::NoResult:
    break;
  }
  // No result yet, and the values no code names.
  return {"Unknown result", false};
}

} // namespace

bool IsDeviceGone(const USBResult& result) {
  // The error number alone is not enough: the same number with OpenFailed gives false, since only
  // the three transfer codes count.
  const bool transfer = result.code == USBResultCode::ReadFailed || result.code == USBResultCode::WriteFailed ||
                        result.code == USBResultCode::InterruptReadFailed;
  return transfer && result.systemError == Platform::Error::DeviceGone;
}

std::string USBResultText(const USBResult& result) {
  const Row row = RowOf(result.code);
  // ReadFailed gives "Bulk pipe read failed: " and the system's message; ReadCancelled gives its
  // fixed text alone, and its systemError is dropped.
  std::string text = row.prefix;
  if (row.withSystemText)
    text += Platform::SystemErrorText(result.systemError);
  return text;
}

} // namespace Ostra::USB
