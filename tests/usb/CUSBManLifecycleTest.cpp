// Creating and destroying the manager: both worker threads and every handle end with it.

#include "tests/support/USBManTestSupport.h"

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <filesystem>
#endif

using namespace Ostra::USB;
using namespace USBManTest;

namespace {

#ifdef _WIN32
std::size_t ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}
std::size_t OpenDescriptors() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}
#else
std::size_t CountEntries(const char* folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

std::size_t ThreadCount() { return CountEntries("/proc/self/task"); }
std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
#endif

class Lifecycle : public TestSupport::BusTest {
protected:
  CTestSignal m_signal;
  CRecordingManListener m_listener{m_signal};
};

} // namespace

TEST_F(Lifecycle, DestroyingAnIdleManagerEndsBothThreadsAndReleasesEverything) {
  std::thread([] {}).join(); // a sanitizer's own helper thread starts with the first thread
  const std::size_t threads = ThreadCount();
  const std::size_t descriptors = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    {
      CUSBMan manager(&m_listener, 8);
      EXPECT_GE(ThreadCount(), threads + 2);
    }
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  EXPECT_TRUE(m_listener.Get().errors.empty());
}

TEST_F(Lifecycle, APortLeftOpenIsClosedWithTheManager) {
  CEchoHandler echo;
  CTestDevice device(USBInterfaceClasses[0].guid, "orla", IdentityWithProduct(ProductWithEvents));
  device.SetBulkHandler(&echo);
  ASSERT_TRUE(device.Plug());
  const std::size_t descriptors = OpenDescriptors();
  CRecordingPortListener port(m_signal);
  {
    CUSBMan manager(&m_listener, 8);
    manager.BuildDeviceList();
    manager.OpenPort(0, &port, true);
    ASSERT_TRUE(device.IsHostConnected());
  }
  // The device closes its end of the connection on its own thread, once it sees ours go.
  ASSERT_TRUE(Eventually([&] { return !device.IsHostConnected(); }));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(CountRequests(device, IOCTL_UNREGISTER_EVENT), 1);
  EXPECT_TRUE(port.Get().reads.empty());
}

#ifndef _WIN32
// Windows hands its device notices to the window itself, inside any look at its queue: none waits
// there for a wake handler.
TEST_F(Lifecycle, TheWakeHandlerHearsOfAMessageThatCameBeforeIt) {
  CUSBMan manager(&m_listener, 8);
  CTestDevice device(USBInterfaceClasses[0].guid, "orla");
  ASSERT_TRUE(device.Plug());
  ASSERT_TRUE(manager.WaitForMessage(20000)); // the device-change notice

  std::atomic<int> wakes{0};
  manager.SetWakeHandler([&] { ++wakes; });
  EXPECT_GE(wakes.load(), 1);
  EXPECT_GE(manager.DispatchMessages(), 1u);
  EXPECT_EQ(m_listener.Get().arrivals, std::vector<int>{0});
  manager.SetWakeHandler(nullptr);
}
#endif

TEST(ManagerConstruction, RejectsASlotCountTheEventWaitCannotServe) {
  EXPECT_THROW(CUSBMan(nullptr, 0), std::invalid_argument);
  EXPECT_THROW(CUSBMan(nullptr, CUSBMan::MaxSlots + 1), std::invalid_argument);
}
