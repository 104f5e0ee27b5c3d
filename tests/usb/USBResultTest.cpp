/*
 * Checks the wording of every listed USB result and the exception that carries one. The table's
 * numbers go through Result into USBResultText, and the whole string is compared, so a change in
 * wording or numbering fails the row concerned. The remaining tests cover a system error that has
 * no name, the value a fresh result starts with, and an exception caught through its base class.
 */
#include "usb/USBResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace Ostra::USB;

namespace {

// The same code may stand in several rows with different system errors. Code 2 with errors 0 and 2
// shows a text that ignores the error, while code 7 with the same two errors shows the part after
// the colon following it.
struct Row {
  std::int32_t code;
  std::uint32_t systemError;
  const char* text;
};

// The system's message on this platform is the C library's: ENOENT (2) reads "No such file or
// directory", error 0 reads "Success".
const Row Rows[] = {
    {0, 5, "Success"},
    {1, 2, "Unable to open device: No such file or directory"},
    {2, 0, "Device already opened by another application"},
    {2, 2, "Device already opened by another application"},
    {3, 2, "Bulk pipe read cancelled"},
    {4, 0, "Bulk pipe write cancelled"},
    {5, 0, "Unable to start an async bulk read: A read already sent out"},
    {6, 0, "Interrupt pipe read cancelled"},
    {7, 0, "Bulk pipe read failed: Success"},
    {7, 2, "Bulk pipe read failed: No such file or directory"},
    {8, 2, "Bulk pipe write failed: No such file or directory"},
    {9, 2, "Interrupt pipe read failed: No such file or directory"},
    {10, 0, "Unknown internal error"},
    {11, 0, "No matching overlapped structure"},
    {12, 0, "Undefined product type"},
    {13, 0, "Device not supported"},
    {14, 2, "PostMessage failed: No such file or directory"},
    {15, 2, "WaitForMultiple failed: No such file or directory"},
    {16, 2, "BuildDeviceList failed: No such file or directory"},
    {17, 2, "RegisterEvent failed: No such file or directory"},
    {18, 2, "UnregisterEvent failed: No such file or directory"},
    {19, 2, "Unable to create IOCompletionPort: No such file or directory"},
    {20, 0, "Unknown result"},
    {25, 2, "Unknown result"},
    {32, 0, "Unknown result"},
    {33, 0, "Unknown error"},
    {34, 0, "Unknown result"},
    {35, 0, "Unknown result"},
    {-1, 0, "Unknown result"},
    {INT32_MIN, 0, "Unknown result"},
};

// Results by number, as they travel: the table states the numbers themselves.
USBResult Result(std::int32_t code, std::uint32_t systemError) {
  // The cast lets numbers such as -1 and INT32_MIN through, so the fallback text can be tested as
  // well.
  return USBResult{static_cast<USBResultCode>(code), systemError};
}

std::int32_t Number(USBResultCode code) { return static_cast<std::int32_t>(code); }

} // namespace

TEST(USBResultText, EveryRowHasItsExactText) {
  for (const Row& row : Rows)
    EXPECT_EQ(USBResultText(Result(row.code, row.systemError)), row.text) << row.code;
}

TEST(USBResultText, AnErrorTheSystemHasNoNameForStillFormats) {
  EXPECT_EQ(USBResultText(Result(8, 100000)), "Bulk pipe write failed: Unknown error 100000");
}

// A fresh result holds 34, which the table reads as "Unknown result" and not as success (0). Size
// 8 means two 4-byte fields without padding.
TEST(USBResult, StartsAsNoResult) {
  USBResult result;
  EXPECT_EQ(Number(result.code), 34);
  EXPECT_EQ(result.systemError, 0u);
  EXPECT_EQ(sizeof(USBResult), 8u);
}

TEST(XUSBException, TheCatcherReadsTheResultItWasRaisedWith) {
  try {
    // This error has its top bit set, so a conversion that lost or altered the high bits would
    // show.
    throw XUSBException(Result(19, 0xDEADBEEF));
  } catch (const std::exception& base) {
    // The pointer form gives null for another exception type instead of throwing, so the assertion
    // below can report it.
    const auto* caught = dynamic_cast<const XUSBException*>(&base);
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(Number(caught->GetResult().code), 19);
    EXPECT_EQ(caught->GetResult().systemError, 0xDEADBEEFu);
    // The text of what() is just the base class's: the details have to come from GetResult.
    EXPECT_STREQ(base.what(), std::exception().what());
  }
}
