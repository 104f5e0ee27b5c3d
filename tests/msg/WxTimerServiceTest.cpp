#include "msg/CWxTimerService.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static char name[] = "msg_wx_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under Xvfb (source scripts/xvfb.sh)";
  }
  void TearDown() override { wxEntryCleanup(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// The toolkit's timer fires from the event loop, stopped, and may be started again from its own
// callback; a stopped one stays silent.
TEST(WxTimerService, OneShotFiresStoppedAndRestartsFromItsCallback) {
  CWxTimerService service;
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  int fired = 0;
  bool foundRunning = false;
  std::unique_ptr<COneShotTimer> timer;
  timer = service.CreateTimer([&] {
    foundRunning = foundRunning || timer->IsRunning();
    if (++fired < 3)
      timer->Start(1);
    else
      loop.Exit();
  });
  bool silentFired = false;
  auto silent = service.CreateTimer([&] { silentFired = true; });
  silent->Start(1);
  silent->Stop();
  // Ends the loop if the timer never comes, so that a fault fails instead of hanging.
  auto guard = service.CreateTimer([&] { loop.Exit(); });
  guard->Start(10000);

  timer->Start(1);
  EXPECT_TRUE(timer->IsRunning());
  loop.Run();

  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(foundRunning);
  EXPECT_FALSE(timer->IsRunning());
  EXPECT_FALSE(silentFired);
}

} // namespace
