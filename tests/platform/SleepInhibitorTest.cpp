// Runs under sleep_inhibitor_test.sh: logind played by python-dbusmock's template on a private
// system bus.
#include "platform/SleepInhibitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// logind's list of inhibitor locks, as dbus-send prints it.
std::string ListInhibitors() {
  std::string text;
  // The trailing slash of the object path and the interface name meet across two literals, so the
  // space that ends the first one separates the command's arguments.
  FILE* pipe = popen("dbus-send --system --print-reply --dest=org.freedesktop.login1 /org/freedesktop/login1 "
                     "org.freedesktop.login1.Manager.ListInhibitors",
                     "r");
  if (pipe == nullptr)
    return text;
  char chunk[512];
  size_t n;
  // fread returns 0 at the end of the output. The count goes to append because chunk has no
  // terminator; 1200 bytes would arrive as 512, 512 and 176.
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    text.append(chunk, n);
  pclose(pipe);
  return text;
}

bool Listed(const std::string& who) { return ListInhibitors().find(who) != std::string::npos; }

TEST(SleepInhibitor, HoldsTheLogindLockUntilItIsDestroyed) {
  std::string problem;
  auto lock = Platform::SleepInhibitor::Take("Orla Tessa OS Update", "An OS update is being written", problem);
  ASSERT_NE(lock, nullptr) << problem;
  const std::string list = ListInhibitors();
  // dbus-send prints strings in double quotes, so including them matches the whole field: a lock
  // on "sleep:idle" alone would not pass.
  EXPECT_NE(list.find("\"sleep:idle:handle-lid-switch\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"Orla Tessa OS Update\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"An OS update is being written\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"block\""), std::string::npos) << list;

  lock.reset();
  // logind learns of the closed descriptor on its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Looks again every 20 ms and stops as soon as the name is gone; after five seconds the check
  // below decides with a fresh listing.
  while (Listed("Orla Tessa OS Update") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Listed("Orla Tessa OS Update")) << ListInhibitors();
}

TEST(SleepInhibitor, WithoutLogindSaysWhy) {
  const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = bus != nullptr ? bus : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  std::string problem;
  EXPECT_EQ(Platform::SleepInhibitor::Take("Orla Tessa OS Update", "why", problem), nullptr);
  EXPECT_FALSE(problem.empty());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

} // namespace
