/*
 * Checks events and the wait on a list of them, on one thread and between two. A wait answers with
 * the index of a set event, WaitTimedOut or WaitFailed, and taking an auto-reset event clears it
 * while a manual-reset one stays set. The last test combines both kinds: slot events wake a loop
 * again and again, and a lasting stop event ends it.
 */
#include "platform/Event.h"
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Platform;

TEST(WindowsEvent, ManualResetStaysSetAutoResetIsTakenOnce) {
  EventHandle manual = CreateEvent(true, true);
  EventHandle automatic = CreateEvent(false, true);
  ASSERT_NE(manual, InvalidEvent);
  ASSERT_NE(automatic, InvalidEvent);
  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), 0u);
  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), 0u);
  EXPECT_EQ(WaitForAnyEvent(&automatic, 1, 0), 0u);
  EXPECT_EQ(WaitForAnyEvent(&automatic, 1, 0), WaitTimedOut);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), WaitTimedOut);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForAnyEvent(&automatic, 1, 0), 0u);
  EXPECT_TRUE(CloseEvent(manual));
  EXPECT_TRUE(CloseEvent(automatic));
}

TEST(WindowsEvent, WaitForAnyGivesTheLowestSetIndex) {
  EventHandle events[4];
  for (EventHandle& event : events)
    event = CreateEvent(false, false);
  SetEvent(events[3]);
  SetEvent(events[1]);
  // Events 1 and 3 are both set, and the lowest index wins. Only event 1 is cleared by that, so
  // the next wait finds 3 and the one after it finds nothing.
  EXPECT_EQ(WaitForAnyEvent(events, 4, 0), 1u);
  EXPECT_EQ(WaitForAnyEvent(events, 4, 0), 3u);
  EXPECT_EQ(WaitForAnyEvent(events, 4, 10), WaitTimedOut);
  for (EventHandle event : events)
    CloseEvent(event);
}

TEST(WindowsEvent, BadListsFail) {
  EventHandle none[1] = {InvalidEvent};
  EXPECT_EQ(WaitForAnyEvent(none, 1, 0), WaitFailed);
  EXPECT_EQ(GetLastError(), Error::InvalidParameter);
  EXPECT_EQ(WaitForAnyEvent(none, 0, 0), WaitFailed);
  // One entry over the limit: the count alone must make the wait fail.
  EventHandle many[MaxWaitEvents + 1] = {};
  EXPECT_EQ(WaitForAnyEvent(many, MaxWaitEvents + 1, 0), WaitFailed);
  EXPECT_FALSE(SetEvent(InvalidEvent));
  EXPECT_EQ(GetLastError(), Error::InvalidParameter);
}

// As the USB manager's listener thread waits: the stop event first, then the slots' events.
TEST(WindowsEvent, ASlotEventWakesTheListenerAndTheStopEventEndsIt) {
  EventHandle list[9];
  list[0] = CreateEvent(true, false);
  for (int i = 1; i < 9; ++i)
    list[i] = CreateEvent(false, false);
  std::atomic<int> woken{0};
  std::uint32_t slotSeen = 0;
  std::thread listener([&] {
    for (;;) {
      const std::uint32_t r = WaitForAnyEvent(list, 9, WaitForever);
      // A failed wait leaves the loop too, otherwise a bad handle would keep it spinning.
      if (r == 0 || r == WaitFailed)
        return;
      // Index 0 is the stop event, so list[4] belongs to slot 3. The slot is stored before the
      // counter rises and read after the join.
      slotSeen = r - 1;
      ++woken;
    }
  });
  SetEvent(list[4]);
  // The slot's event is auto-reset: once the listener took it, it reads clear.
  while (woken.load() == 0)
    std::this_thread::yield();
  // Set only after the slot's wake was counted. With both events set, index 0 would win and the
  // listener would leave without seeing the slot.
  SetEvent(list[0]);
  listener.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(slotSeen, 3u);
  EXPECT_EQ(WaitForAnyEvent(&list[4], 1, 0), WaitTimedOut);
  for (EventHandle event : list)
    CloseEvent(event);
}
