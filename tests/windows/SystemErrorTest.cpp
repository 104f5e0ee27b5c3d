/*
 * Checks the platform layer's error texts and last-error value against Windows itself. MessageOf
 * fetches the expected text straight from the system, so the comparisons hold in whatever language
 * the machine runs. The tests go from the bare system text, through its encoding, to the USB
 * result texts that append it, and end with the last-error value kept per thread.
 */
#include "platform/SystemError.h"
#include "platform/windows/SystemHeaders.h"
#include "usb/USBResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace Platform;

namespace {

// The system's own message in UTF-16, fetched here without the platform layer, as UTF-8.
std::string MessageOf(DWORD error) {
  wchar_t wide[512];
  // Inserts are ignored because no arguments are passed for placeholders such as %1.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                      0x0400, wide, 512, nullptr);
  char utf8[2048];
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8, sizeof utf8, nullptr, nullptr);
  // An unknown code gives length 0, the conversion then returns 0, and the result is an empty
  // string.
  return std::string(utf8, static_cast<std::size_t>(bytes > 0 ? bytes : 0));
}

} // namespace

TEST(WindowsSystemError, TextIsTheSystemsWithItsLineBreak) {
  for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED}) {
    const std::string text = SystemErrorText(error);
    EXPECT_EQ(text, MessageOf(error)) << error;
    // Stops the test before size() - 2 can wrap around on a shorter text.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << error;
  }
  EXPECT_EQ(SystemErrorText(0x2000FFFFu), ""); // no such message
}

// Whatever the user's language, the text comes as UTF-8 whole: under a German locale
// (MORVIK_EXPECT_LANGUAGE=de, see CMakeLists.txt) with its letters beyond ASCII, which the ANSI code
// page would have given as bytes that are no UTF-8.
TEST(WindowsSystemError, TextIsUTF8InTheUsersLanguage) {
  const std::string text = SystemErrorText(ERROR_INVALID_HANDLE);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text, MessageOf(ERROR_INVALID_HANDLE));
  // With this flag malformed UTF-8 makes the call return 0; the null buffer means it only counts.
  EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0),
            0)
      << "valid UTF-8";
  const char* language = std::getenv("MORVIK_EXPECT_LANGUAGE");
  if (language != nullptr && std::string(language) == "de") {
    EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_GERMAN);
    // Where char is signed, 0xC3 would be -61 and fail the comparison without the cast.
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        << text;
    EXPECT_EQ(Ostra::USB::USBResultText({Ostra::USB::USBResultCode::ReadFailed, ERROR_INVALID_HANDLE}),
              "Bulk pipe read failed: " + text);
  }
}

TEST(WindowsSystemError, ResultTextsCarryTheSystemsMessage) {
  using Ostra::USB::USBResult;
  using Ostra::USB::USBResultCode;
  EXPECT_EQ(Ostra::USB::USBResultText(USBResult{USBResultCode::OpenFailed, ERROR_FILE_NOT_FOUND}),
            "Unable to open device: " + MessageOf(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Ostra::USB::USBResultText(USBResult{USBResultCode::ReadFailed, 0}),
            "Bulk pipe read failed: " + MessageOf(0));
  // This result has a fixed text: the system code 5 adds nothing to it.
  EXPECT_EQ(Ostra::USB::USBResultText(USBResult{USBResultCode::AlreadyOpened, 5}),
            "Device already opened by another application");
}

TEST(WindowsSystemError, LastErrorBelongsToTheThread) {
  Platform::SetLastError(7);
  std::thread other([] {
    EXPECT_EQ(Platform::GetLastError(), 0u);
    Platform::SetLastError(9);
  });
  // Joining first ensures the other thread's 9 is already set when 7 is checked.
  other.join();
  EXPECT_EQ(Platform::GetLastError(), 7u);
}
