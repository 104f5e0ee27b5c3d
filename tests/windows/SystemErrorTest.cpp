#include "platform/SystemError.h"
#include "platform/windows/SystemHeaders.h"
#include "usb/USBResult.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Platform;

namespace {

// The system's own message, fetched here without the platform layer.
std::string MessageOf(DWORD error) {
  char text[512];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                      0x0400, text, sizeof text, nullptr);
  return std::string(text, length);
}

} // namespace

TEST(WindowsSystemError, TextIsTheSystemsWithItsLineBreak) {
  for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED}) {
    const std::string text = SystemErrorText(error);
    EXPECT_EQ(text, MessageOf(error)) << error;
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << error;
  }
  EXPECT_EQ(SystemErrorText(0x2000FFFFu), ""); // no such message
}

TEST(WindowsSystemError, ResultTextsCarryTheSystemsMessage) {
  using Ostra::USB::USBResult;
  using Ostra::USB::USBResultCode;
  EXPECT_EQ(Ostra::USB::USBResultText(USBResult{USBResultCode::OpenFailed, ERROR_FILE_NOT_FOUND}),
            "Unable to open device: " + MessageOf(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Ostra::USB::USBResultText(USBResult{USBResultCode::ReadFailed, 0}),
            "Bulk pipe read failed: " + MessageOf(0));
  EXPECT_EQ(Ostra::USB::USBResultText(USBResult{USBResultCode::AlreadyOpened, 5}),
            "Device already opened by another application");
}

TEST(WindowsSystemError, LastErrorBelongsToTheThread) {
  Platform::SetLastError(7);
  std::thread other([] {
    EXPECT_EQ(Platform::GetLastError(), 0u);
    Platform::SetLastError(9);
  });
  other.join();
  EXPECT_EQ(Platform::GetLastError(), 7u);
}
