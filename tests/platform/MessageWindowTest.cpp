// The hidden window's queue to the GUI thread, and device-change notices from the bus.

#include "platform/MessageWindow.h"
#include "sim/CSimUSBDevice.h"
#include "tests/support/CTempBusRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using TestSupport::BusTest;

namespace {

const Guid Generic{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};
const Guid Trace{0xb8e3dcc7, 0x2f97, 0x4fb6, {0xbe, 0xb4, 0x66, 0xb7, 0x93, 0x3f, 0x27, 0x81}};

// Pumps the window as the GUI thread would until a device-change notice has run.
bool AwaitDeviceChange(MessageWindow& window, std::vector<WindowMessage>& seen) {
  // Gives up after 100 rounds of at most 50 ms, about five seconds, so a missing notice fails the
  // test and does not hang it.
  for (int round = 0; round < 100; ++round) {
    // The vector must be the one the window's handler fills. Emptying it each round keeps an older
    // notice from counting, and on success it holds the last round's messages alone.
    seen.clear();
    window.WaitForMessage(50);
    window.DispatchPending();
    for (const WindowMessage& message : seen) {
      if (message.message == MessageDeviceChange)
        return true;
    }
  }
  return false;
}

} // namespace

TEST(MessageWindow, MessagesFromAnyThreadRunOnTheDispatchingThreadInOrder) {
  const auto gui = std::this_thread::get_id();
  std::vector<WindowMessage> ran;
  bool onGuiThread = true;
  // Lets the handler post to the window it belongs to. It is set before the first message is
  // posted, so it is not null when the handler runs.
  MessageWindow* self = nullptr;
  MessageWindow window(
      [&](const WindowMessage& message) {
        onGuiThread = onGuiThread && std::this_thread::get_id() == gui;
        ran.push_back(message);
        // The test for wParam 0 makes this happen once, which gives 100 + 100 + 1 = 201 messages
        // below.
        if (message.message == MessageUser + 2 && message.wParam == 0)
          self->Post(MessageUser + 3, 0, -1); // posted while running: runs in this round
      },
      false);
  self = &window;
  std::atomic<int> wakes{0};
  window.SetWakeHandler([&] { ++wakes; });

  std::thread a([&] {
    for (std::uintptr_t i = 0; i < 100; ++i)
      window.Post(MessageUser + 1, i, 0);
  });
  std::thread b([&] {
    for (std::uintptr_t i = 0; i < 100; ++i)
      window.Post(MessageUser + 2, i, 0);
  });
  a.join();
  b.join();
  EXPECT_GE(wakes.load(), 1);

  EXPECT_EQ(window.DispatchPending(), 201u);
  EXPECT_TRUE(onGuiThread);
  // Order is promised per sending thread. The two threads' messages may mix freely, so each kind
  // has its own counter.
  std::uintptr_t next1 = 0, next2 = 0;
  for (const WindowMessage& message : ran) {
    if (message.message == MessageUser + 1) {
      EXPECT_EQ(message.wParam, next1++);
    }
    if (message.message == MessageUser + 2) {
      EXPECT_EQ(message.wParam, next2++);
    }
  }
  EXPECT_EQ(next1, 100u);
  EXPECT_EQ(next2, 100u);
  EXPECT_EQ(ran.back().message, MessageUser + 3); // the late post came after what was queued
  EXPECT_EQ(window.DispatchPending(), 0u);

  // The wake handler runs when a message lands in the empty queue, not for every message.
  const int before = wakes.load();
  window.Post(MessageUser, 0, 0);
  window.Post(MessageUser, 1, 0);
  // Two posts but one wake: the second found the first still waiting.
  EXPECT_EQ(wakes.load(), before + 1);
  EXPECT_TRUE(window.WaitForMessage(0));
}

TEST_F(BusTest, PluggingAndUnpluggingPostDeviceChangeNotices) {
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& message) { seen.push_back(message); }, true);

  Sim::CSimUSBDevice first(Generic, "dev0");
  ASSERT_TRUE(first.Plug()); // the class folder is made after the watch started
  ASSERT_TRUE(AwaitDeviceChange(window, seen));
  EXPECT_EQ(seen.back().wParam, DeviceNodesChanged);

  Sim::CSimUSBDevice second(Generic, "dev1"); // into the folder that appeared meanwhile
  ASSERT_TRUE(second.Plug());
  EXPECT_TRUE(AwaitDeviceChange(window, seen));

  first.Unplug();
  EXPECT_TRUE(AwaitDeviceChange(window, seen));

  // Another interface class, so its notice comes from a second class folder.
  Sim::CSimUSBDevice other(Trace, "t0");
  ASSERT_TRUE(other.Plug());
  EXPECT_TRUE(AwaitDeviceChange(window, seen));
}

TEST_F(BusTest, NoNoticeWithoutAChange) {
  Sim::CSimUSBDevice device(Generic, "dev0");
  // Plugged before the window exists: devices already there when the watch starts must not raise a
  // notice.
  ASSERT_TRUE(device.Plug());
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& message) { seen.push_back(message); }, true);
  EXPECT_FALSE(window.WaitForMessage(100));
  EXPECT_EQ(window.DispatchPending(), 0u);
}

TEST_F(BusTest, ARootRemovedAndMadeAgainIsWatchedAgain) {
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& message) { seen.push_back(message); }, true);
  Sim::CSimUSBDevice device(Generic, "dev0");
  ASSERT_TRUE(device.Plug());
  ASSERT_TRUE(AwaitDeviceChange(window, seen));

  device.Unplug();
  std::filesystem::remove_all(m_bus.GetPath());
  ASSERT_TRUE(AwaitDeviceChange(window, seen));
  // Runs until 100 ms pass without a message. A late notice of the removal could otherwise be
  // taken for that of the new plugging.
  while (window.WaitForMessage(100))
    window.DispatchPending(); // the rest of the removal's notices

  ASSERT_TRUE(device.Plug()); // makes the root and its class folder again
  EXPECT_TRUE(AwaitDeviceChange(window, seen));
  device.Unplug();
  EXPECT_TRUE(AwaitDeviceChange(window, seen));
}

TEST_F(BusTest, ABusThatNeverStopsChangingIsStillReported) {
  std::vector<WindowMessage> seen;
  MessageWindow window([&](const WindowMessage& message) { seen.push_back(message); }, true);
  Sim::CSimUSBDevice device(Generic, "dev0");
  ASSERT_TRUE(device.Plug());
  ASSERT_TRUE(AwaitDeviceChange(window, seen));
  while (window.WaitForMessage(100))
    window.DispatchPending();

  // Changes far closer together than a burst's quiet time, until a notice has come.
  std::atomic<bool> noticed{false};
  std::atomic<bool> churning{true};
  // Cuts the path at its last slash, which gives the class folder the window is watching.
  const std::string folder = device.GetPath().substr(0, device.GetPath().rfind('/'));
  std::thread churn([&] {
    // The limit of 20000 rounds at 2 ms or more is at least 40 seconds, while the loop below waits
    // at most about 20, so the changes outlast the waiting.
    for (int i = 0; !noticed && i < 20000; ++i) {
      std::ofstream(folder + "/churn") << i;
      std::filesystem::remove(folder + "/churn");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    churning = false;
  });
  bool duringTheBurst = false;
  for (int round = 0; round < 400 && !noticed; ++round) {
    seen.clear();
    window.WaitForMessage(50);
    window.DispatchPending();
    if (!seen.empty()) {
      // Read before noticed is set, since setting it ends the churn thread, which then clears
      // churning.
      duringTheBurst = churning;
      noticed = true;
    }
  }
  // Also set when no notice came, so that the thread stops and join() returns.
  noticed = true;
  churn.join();
  EXPECT_TRUE(duringTheBurst);
}

TEST(MessageWindow, DeviceChangeNoticesWaitingTogetherRunOnce) {
  int passes = 0;
  std::vector<std::uint32_t> order;
  MessageWindow window(
      [&](const WindowMessage& message) {
        order.push_back(message.message);
        // The comparison adds 1 for a device change and 0 for any other message.
        passes += message.message == MessageDeviceChange;
      },
      false);
  window.Post(MessageDeviceChange, DeviceNodesChanged, 0);
  window.Post(MessageUser, 0, 0);
  window.Post(MessageDeviceChange, DeviceNodesChanged, 0);
  // Three posts, two runs: the second notice merges into the waiting one, which keeps its place
  // ahead of the user message.
  EXPECT_EQ(window.DispatchPending(), 2u);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{MessageDeviceChange, MessageUser}));
  // Once the waiting one has run, the next notice is a new pass.
  window.Post(MessageDeviceChange, DeviceNodesChanged, 0);
  EXPECT_EQ(window.DispatchPending(), 1u);
  EXPECT_EQ(passes, 2);
}
