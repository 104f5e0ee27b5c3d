/*
 * Checks device listing, opening and reading against the real system, with a temporary file in the
 * role of the device. The fixture writes ten known bytes and creates a queue; the tests then open
 * the file, read it and compare count and content. An overlapped read is started first and
 * finished later, either by a packet from the queue or by asking for its result directly, while a
 * read without an Overlapped returns finished.
 */
#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/windows/SystemHeaders.h"
#include "usb/USBDriverInterface.h"

#include <gtest/gtest.h>

#include <string>

using namespace Platform;

// A class without devices gives a valid list with count 0, not null. Asking for member 0 then
// fails and must leave the caller's string as it was.
TEST(WindowsDevices, NoDriverListsNoInterfaces) {
  auto list = DeviceInterfaceList::Open(Ostra::USB::GUID_USB_GENERIC);
  ASSERT_NE(list, nullptr) << Platform::GetLastError();
  EXPECT_EQ(list->GetCount(), 0u);
  std::string path = "unchanged";
  EXPECT_FALSE(list->GetMember(0, path));
  EXPECT_EQ(Platform::GetLastError(), Error::NoMoreItems);
  EXPECT_EQ(path, "unchanged");
}

TEST(WindowsDevices, OpeningAPathThatDoesNotExistFailsWithTheSystemsReason) {
  for (OpenMode mode : {OpenMode::Plain, OpenMode::Overlapped}) {
    EXPECT_EQ(OpenDevice("\\\\.\\MorvikNoSuchDevice", mode), InvalidDevice);
    // The system's own error number comes through GetLastError unchanged.
    EXPECT_EQ(Platform::GetLastError(), static_cast<ErrorCode>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenDevice("\\\\?\\morvik#orla#0#{c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4}", mode), InvalidDevice);
    EXPECT_NE(Platform::GetLastError(), Error::None);
  }
}

// No driver is at hand, but a plain file takes the same calls: an overlapped read reported
// through the completion queue, and one collected by the caller that never reaches the queue.
class WindowsFileAsDevice : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    char name[MAX_PATH];
    // With 0 as its number the call picks a free name and creates the file, so CREATE_ALWAYS below
    // empties an existing file.
    ASSERT_NE(GetTempFileNameA(folder, "mvk", 0, name), 0u);
    m_path = name;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, Content, sizeof Content - 1, &written, nullptr);
    // The file was opened with sharing 0, so this handle has to be closed before a test can open
    // the path.
    CloseHandle(file);
    ASSERT_EQ(written, sizeof Content - 1);
    m_queue = CreateCompletionQueue();
    ASSERT_NE(m_queue, InvalidCompletionQueue);
  }
  void TearDown() override {
    CloseCompletionQueue(m_queue);
    // The file can go only once the tests have closed their handles, since OpenDevice shares it
    // with nobody.
    DeleteFileA(m_path.c_str());
  }

  // Ten characters and a terminator make sizeof 11, hence the "- 1" wherever a count of 10 is
  // expected.
  static constexpr char Content[] = "Orla Tessa";
  std::string m_path;
  CompletionQueueHandle m_queue = InvalidCompletionQueue;
};

TEST_F(WindowsFileAsDevice, OverlappedReadsEndThroughTheQueueOrTheirCaller) {
  DeviceHandle device = OpenDevice(m_path, OpenMode::Overlapped);
  ASSERT_NE(device, InvalidDevice) << Platform::GetLastError();
  EXPECT_EQ(OpenDevice(m_path, OpenMode::Plain), InvalidDevice); // shared with nobody
  // Binding comes before the first read, so that its completion is reported to this queue under
  // key 42.
  ASSERT_TRUE(BindToCompletionQueue(m_queue, device, 42));

  char buffer[32] = {};
  Overlapped read;
  read.Reset();
  std::size_t transferred = 99;
  // False together with IoPending means the read was started, not that it failed. Both read and
  // buffer must stay alive until it ends.
  EXPECT_FALSE(ReadDevice(device, buffer, sizeof buffer, &read, &transferred));
  EXPECT_EQ(Platform::GetLastError(), Error::IoPending);
  CompletionPacket packet;
  ASSERT_TRUE(WaitForCompletion(m_queue, packet, 60000)) << Platform::GetLastError();
  EXPECT_EQ(packet.key, 42u);
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(packet.transferred, sizeof Content - 1);
  EXPECT_FALSE(read.IsPending());
  ASSERT_TRUE(GetOverlappedResult(device, &read, &transferred, false));
  EXPECT_EQ(transferred, sizeof Content - 1);
  EXPECT_EQ(std::string(buffer), Content);

  Overlapped collected;
  // Reset(false) keeps this read's completion out of the queue. The caller waits for it through
  // GetOverlappedResult instead, and the empty queue below confirms that no packet was left
  // behind.
  collected.Reset(false);
  EXPECT_FALSE(ReadDevice(device, buffer, sizeof buffer, &collected, nullptr));
  EXPECT_EQ(Platform::GetLastError(), Error::IoPending);
  ASSERT_TRUE(GetOverlappedResult(device, &collected, &transferred, true));
  EXPECT_EQ(transferred, sizeof Content - 1);
  EXPECT_FALSE(WaitForCompletion(m_queue, packet, 0));
  EXPECT_EQ(Platform::GetLastError(), Error::Timeout);

  EXPECT_TRUE(CancelIo(device)); // nothing outstanding
  EXPECT_TRUE(CloseDevice(device));
}

TEST_F(WindowsFileAsDevice, WaitedCallsWorkOnEitherKindOfHandle) {
  for (OpenMode mode : {OpenMode::Plain, OpenMode::Overlapped}) {
    DeviceHandle device = OpenDevice(m_path, mode);
    ASSERT_NE(device, InvalidDevice) << Platform::GetLastError();
    char buffer[32] = {};
    std::size_t transferred = 0;
    // Without an Overlapped the call returns only when the data is there, even on a handle opened
    // for overlapped use.
    ASSERT_TRUE(ReadDevice(device, buffer, sizeof buffer, nullptr, &transferred)) << Platform::GetLastError();
    EXPECT_EQ(transferred, sizeof Content - 1);
    EXPECT_EQ(std::string(buffer), Content);
    EXPECT_FALSE(ReadDevice(device, nullptr, 4, nullptr, &transferred));
    EXPECT_EQ(Platform::GetLastError(), Error::InvalidParameter);
    EXPECT_TRUE(CloseDevice(device));
  }
}
