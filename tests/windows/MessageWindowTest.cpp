/*
 * Checks the hidden window that brings messages from other threads and from the system to the
 * thread that created it. Posted messages wait in that thread's queue until DispatchPending runs
 * the procedure given at construction, whereas sent ones reach the window without being queued.
 * The tests therefore keep pumping on the creating thread, record what the procedure receives and
 * compare it with what was posted or sent. Several of them look up the raw window handle to act as
 * the system or another program.
 */
#include "platform/MessageWindow.h"
#include "platform/windows/SystemHeaders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// Pumps as a test does: waits for messages and runs them until the count is reached.
void PumpUntil(MessageWindow& window, const std::vector<WindowMessage>& seen, std::size_t count) {
  // The procedure fills seen during DispatchPending on this same thread, so the vector needs no
  // lock. A single pass may bring in several messages.
  while (seen.size() < count) {
    ASSERT_TRUE(window.WaitForMessage(60000)) << seen.size() << " of " << count;
    window.DispatchPending();
  }
}

// The hidden window of this thread: other test programs may have one of their own meanwhile.
HWND OwnWindow() {
  HWND found = nullptr;
  // The address of found travels as the LPARAM. Returning TRUE goes on to the thread's next
  // window, and FALSE stops at the first one of the right class; without a match the result stays
  // null.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) {
        char name[32] = {};
        GetClassNameA(window, name, sizeof name);
        if (std::string(name) != "USBEventWindow")
          return TRUE;
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

} // namespace

TEST(WindowsMessageWindow, IsTheHiddenUSBEventWindow) {
  MessageWindow window([](const WindowMessage&) {}, true);
  HWND hwnd = OwnWindow();
  ASSERT_NE(hwnd, nullptr);
  char title[16] = {};
  GetWindowTextA(hwnd, title, sizeof title);
  EXPECT_STREQ(title, "NULL");
  EXPECT_FALSE(IsWindowVisible(hwnd));
  RECT box{};
  ASSERT_TRUE(GetWindowRect(hwnd, &box));
  EXPECT_EQ(box.right - box.left, 200);
  EXPECT_EQ(box.bottom - box.top, 150);
  // The style is masked first, so extra style bits do not matter but all bits of an overlapped
  // window must be there.
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
}

TEST(WindowsMessageWindow, MessagesFromSeveralThreadsRunOnThisThreadInTheirOrder) {
  constexpr int Threads = 4;
  constexpr int PerThread = 250;
  std::vector<WindowMessage> seen;
  const DWORD self = GetCurrentThreadId();
  bool allHere = true;
  MessageWindow window(
      [&](const WindowMessage& m) {
        allHere = allHere && GetCurrentThreadId() == self;
        seen.push_back(m);
      },
      false);
  std::vector<std::thread> posters;
  for (int t = 0; t < Threads; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs. The window can be captured by reference, since the threads are joined before it goes.
    posters.emplace_back([&window, t] {
      for (int i = 0; i < PerThread; ++i)
        EXPECT_TRUE(window.Post(MessageUser + 1, static_cast<std::uintptr_t>(t), i));
    });
  }
  PumpUntil(window, seen, Threads * PerThread);
  for (std::thread& poster : posters)
    poster.join();
  EXPECT_TRUE(allHere);
  // Holds the next number expected from each thread. Order is promised per thread only: 0, 1, 2
  // from one thread may be mixed with numbers from the others.
  std::vector<std::intptr_t> next(Threads, 0);
  for (const WindowMessage& m : seen) {
    ASSERT_EQ(m.message, MessageUser + 1);
    ASSERT_LT(m.wParam, static_cast<std::uintptr_t>(Threads));
    EXPECT_EQ(m.lParam, next[m.wParam]++) << "thread " << m.wParam;
  }
}

TEST(WindowsMessageWindow, MessagesPostedWhileRunningRunInTheSamePass) {
  std::vector<std::uint32_t> order;
  // The procedure needs the window it belongs to, which has no address to give until it is built.
  // The pointer is set before the first post, so the procedure never meets it as null.
  MessageWindow* self = nullptr;
  MessageWindow window(
      [&](const WindowMessage& m) {
        order.push_back(m.message);
        if (m.message == MessageUser)
          self->Post(MessageUser + 2, 0, 0);
      },
      false);
  self = &window;
  window.Post(MessageUser, 0, 0);
  window.Post(MessageUser + 1, 0, 0);
  // Two messages were posted beforehand and the first one posts a third while it runs. It lands
  // behind MessageUser + 1, and the same pass still takes it.
  EXPECT_EQ(window.DispatchPending(), 3u);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{MessageUser, MessageUser + 1, MessageUser + 2}));
  EXPECT_FALSE(window.WaitForMessage(0));
}

TEST(WindowsMessageWindow, ADeviceChangeReachesTheProcedureWhateverItsKind) {
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& m) { seen.push_back(m); }, true);
  HWND hwnd = OwnWindow();
  ASSERT_NE(hwnd, nullptr);
  // Sending from the window's own thread calls it directly, so both notices are recorded without
  // any dispatch. The answer must be 1 for either kind.
  EXPECT_EQ(SendMessageA(hwnd, WM_DEVICECHANGE, DeviceNodesChanged, 0), 1);
  EXPECT_EQ(SendMessageA(hwnd, WM_DEVICECHANGE, 0x8000, 0), 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, MessageDeviceChange);
  EXPECT_EQ(seen[0].wParam, DeviceNodesChanged);
  EXPECT_EQ(seen[1].wParam, 0x8000u);
}

// Other programs' registered broadcasts and the application range are not the window's.
TEST(WindowsMessageWindow, OnlyItsOwnMessagesReachTheProcedure) {
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& m) { seen.push_back(m); }, false);
  HWND hwnd = OwnWindow();
  ASSERT_NE(hwnd, nullptr);
  const UINT broadcast = RegisterWindowMessageA("MorvikTestBroadcast");
  // Registered messages are numbered from 0xC000 up, and 0 would mean the registration failed.
  ASSERT_GE(broadcast, 0xC000u);
  ASSERT_TRUE(PostMessageA(hwnd, broadcast, 1, 2));
  ASSERT_TRUE(PostMessageA(hwnd, WM_APP + 1, 0, 0));
  ASSERT_TRUE(window.Post(MessageUser + 1, 3, 4));
  ASSERT_TRUE(PostMessageA(hwnd, MessageUserLast, 5, 6));
  EXPECT_EQ(SendMessageA(hwnd, broadcast, 0, 0), 0) << "the default procedure's answer";
  // Counts the four posted messages, though only two reach the procedure: the broadcast and the
  // WM_APP one are taken from the queue and passed over. MessageUserLast is still the window's
  // own, so the range includes its end.
  EXPECT_EQ(window.DispatchPending(), 4u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, MessageUser + 1);
  EXPECT_EQ(seen[1].message, MessageUserLast);
}

// With notices of the owner's classes, the system's broadcast that a device node somewhere
// changed, sent from elsewhere, starts nothing; the notices and the owner's own posts do.
TEST(WindowsMessageWindow, WithNoticesOfItsClassesOtherDeviceNodesAreNotItsBusiness) {
  const Guid generic{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& m) { seen.push_back(m); }, std::vector<Guid>{generic});
  HWND hwnd = OwnWindow();
  ASSERT_NE(hwnd, nullptr);
  std::atomic<bool> sent{false};
  // SendMessageA returns only when the window's thread has handled the message. This thread must
  // therefore keep taking messages in until sent is true; joining first would leave both waiting
  // for each other.
  std::thread system([&] {
    SendMessageA(hwnd, WM_DEVICECHANGE, DeviceNodesChanged, 0);
    SendMessageA(hwnd, WM_DEVICECHANGE, 0x8000, 0); // DBT_DEVICEARRIVAL
    sent = true;
  });
  while (!sent) {
    window.WaitForMessage(10);
    window.DispatchPending();
  }
  system.join();
  // The same change was ignored when the system thread sent it, yet it counts when the owner posts
  // it. That leaves two records: 0x8000 and this one.
  ASSERT_TRUE(window.Post(MessageDeviceChange, DeviceNodesChanged, 0));
  window.DispatchPending();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].wParam, 0x8000u);
  EXPECT_EQ(seen[1].wParam, DeviceNodesChanged);
}

TEST(WindowsMessageWindow, QueuedMessagesAreDroppedWithTheWindow) {
  int runs = 0;
  {
    MessageWindow window([&](const WindowMessage&) { ++runs; }, false);
    window.Post(MessageUser, 0, 0);
  }
  // Both procedures count in the same variable, so a leftover message would show whichever window
  // it reached.
  MessageWindow next([&](const WindowMessage&) { ++runs; }, false);
  next.DispatchPending();
  MSG message;
  // The null window takes in everything still queued for this thread, not just messages for next.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageA(&message);
  EXPECT_EQ(runs, 0);
}
