/*
 * Checks the waitable events and the per-thread error code with its text. Events are made as
 * manual or automatic reset, waited on in lists, and closed by the test that made them. A wait
 * returns the index of a set event, or a value for timeout or failure. Most waits use a timeout of
 * 0 and so merely poll; the threaded test waits without limit and ends its waiters through a
 * separate stop event.
 */
#include "platform/Event.h"
#include "platform/SystemError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

using namespace Platform;

TEST(Event, ManualResetStaysSetAutoResetIsTakenOnce) {
  EventHandle manual = CreateEvent(true, false);
  EventHandle automatic = CreateEvent(false, true);
  ASSERT_NE(manual, InvalidEvent);
  ASSERT_NE(automatic, InvalidEvent);

  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), WaitTimedOut);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), 0u);
  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), 0u);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForAnyEvent(&manual, 1, 0), WaitTimedOut);

  EXPECT_EQ(WaitForAnyEvent(&automatic, 1, 0), 0u); // created set
  EXPECT_EQ(WaitForAnyEvent(&automatic, 1, 0), WaitTimedOut);

  CloseEvent(manual);
  CloseEvent(automatic);
}

TEST(Event, WaitForAnyGivesTheLowestSetIndex) {
  EventHandle events[3] = {CreateEvent(false, false), CreateEvent(false, false), CreateEvent(true, false)};
  // Set in reverse order, to show that position in the list decides and not time. Index 1 resets
  // itself when taken, which leaves index 2 for the next wait.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForAnyEvent(events, 3, 0), 1u);
  EXPECT_EQ(WaitForAnyEvent(events, 3, 0), 2u);
  EXPECT_EQ(WaitForAnyEvent(events, 3, 0), 2u); // manual reset: still set
  for (EventHandle event : events)
    CloseEvent(event);
}

TEST(Event, BadListsFail) {
  EventHandle none[1] = {InvalidEvent};
  EXPECT_EQ(WaitForAnyEvent(none, 1, 0), WaitFailed);
  EXPECT_EQ(GetLastError(), Error::InvalidParameter);
  EXPECT_EQ(WaitForAnyEvent(none, 0, 0), WaitFailed);
  EventHandle many[MaxWaitEvents + 1] = {};
  EXPECT_EQ(WaitForAnyEvent(many, MaxWaitEvents + 1, 0), WaitFailed);
}

TEST(Event, ASetFromAnotherThreadEndsTheWaitOfExactlyOneWaiter) {
  EventHandle stop = CreateEvent(true, false);
  EventHandle work = CreateEvent(false, false);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    // Stop comes first because the lowest set index wins: once it is set, a waiter leaves its
    // loop.
    EventHandle list[2] = {stop, work};
    while (WaitForAnyEvent(list, 2, WaitForever) == 1)
      ++woken;
  };
  std::thread a(waiter), b(waiter);
  SetEvent(work);
  // Stop must not be set before the work is taken. Otherwise both waiters could leave by index 0
  // and the count would stay 0.
  while (woken.load() == 0)
    std::this_thread::yield();
  SetEvent(stop);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
  CloseEvent(stop);
  CloseEvent(work);
}

TEST(SystemError, LastErrorBelongsToTheThread) {
  SetLastError(7);
  std::thread other([] {
    // A new thread starts with 0 and does not inherit the 7.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(9);
  });
  other.join();
  EXPECT_EQ(GetLastError(), 7u);
}

TEST(SystemError, TextIsTheCLibrarys) {
  EXPECT_EQ(SystemErrorText(ENOENT), std::string(std::strerror(ENOENT)));
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(0), "Success");
}
