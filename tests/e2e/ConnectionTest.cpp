// The program against the simulated instrument in another process: the instrument coming and
// going, and the quit confirmation while the control protocol waits for it.

#include "tests/e2e/EndToEndTest.h"

#include "msg/CUSBPacketPort.h"
#include "update/CtrlProtocol.h"

#include <wx/msgdlg.h>

#include <algorithm>

namespace {

using E2E::ConnectPrompt;

class ConnectionTest : public E2E::EndToEndTest {};

TEST_F(ConnectionTest, PluggingInShowsTheInstrumentsOSAndEnablesUpdate) {
  OpenWindow();
  EXPECT_TRUE(WaitForStatus(ConnectPrompt));
  EXPECT_FALSE(IsUpdateEnabled());

  StartSim();
  EXPECT_TRUE(WaitForStatus("Your current OS is v1.10."));
  EXPECT_TRUE(IsUpdateEnabled());
  EXPECT_EQ(OSVersion(), "v1.12") << "the line of the carried image stays";
}

TEST_F(ConnectionTest, UnpluggingAsksForTheInstrumentAgainAndDisablesUpdate) {
  OpenWindow();
  StartSim();
  ASSERT_TRUE(WaitForStatus("Your current OS is v1.10."));

  StopSim();
  EXPECT_TRUE(WaitForStatus(ConnectPrompt));
  EXPECT_FALSE(IsUpdateEnabled());
}

TEST_F(ConnectionTest, AnInstrumentPresentBeforeTheProgramStartsIsFound) {
  StartSim({"--os-version=123", "--os-build=45"});
  OpenWindow();
  EXPECT_TRUE(WaitForStatus("Your current OS is v1.23, build 45."));
  EXPECT_TRUE(IsUpdateEnabled());
}

TEST_F(ConnectionTest, ClosingWhileTheInstrumentIsQueriedAsksFirst) {
  StartSim({"--fault=CtrlGetVersion:no-reply"});
  CImageTransferFrame& window = OpenWindow();
  ASSERT_TRUE(WaitFor([&] { return window.GetCtrlProtocol().GetState() == CtrlProtocol::AwaitOsVersion; }));

  wxtest::Dialogs().answer = wxID_NO;
  EXPECT_FALSE(window.Close());
  ASSERT_EQ(wxtest::Dialogs().shown.size(), 1u);
  EXPECT_EQ(wxtest::Dialogs().shown[0].message, "Update is in progress. Are you sure you want to quit?");
  EXPECT_TRUE(window.GetCtrlProtocol().IsBusy());
}

TEST_F(ConnectionTest, UnpluggedDuringTheVersionQueriesAndPluggedInAgainShowsTheVersion) {
  // The instrument leaves at the first version query and is back shortly after.
  StartSim({"--fault=CtrlGetVersion#1:leave", "--reboot-delay=200"});
  E2E::CRecordingFrame& window = OpenWindow();
  EXPECT_TRUE(WaitForStatus("Your current OS is v1.10."));
  EXPECT_TRUE(IsUpdateEnabled());
  const auto& texts = window.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "ERROR: Lost contact with instrument"), texts.end());
}

TEST_F(ConnectionTest, AnUnexpectedAnswerDoesNotLeaveTheToolDead) {
  // The boot version query is answered with another message.
  StartSim({"--fault=CtrlGetVersion#2:wrong-type"});
  OpenWindow();
  EXPECT_TRUE(WaitForStatus("Unexpected message. State seems broken."));
  EXPECT_FALSE(IsUpdateEnabled());

  StopSim();
  EXPECT_TRUE(WaitForStatus(ConnectPrompt));
  StartSim();
  EXPECT_TRUE(WaitForStatus("Your current OS is v1.10."));
  EXPECT_TRUE(IsUpdateEnabled());
}

// A second copy of the program cannot have the instrument while the first holds it, and says so.
// The virtual bus does not tell when the first lets go: the second finds the instrument once it is
// plugged in again.
TEST_F(ConnectionTest, ASecondCopyFindsTheInstrumentOnceTheFirstHasQuitAndItIsPluggedInAgain) {
  StartSim();
  OpenWindow();
  ASSERT_TRUE(WaitForStatus("Your current OS is v1.10."));

  wxWeakRef<CImageTransferFrame> second =
      new CImageTransferFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize);
  second->Show();
  EXPECT_TRUE(WaitFor([&] {
    return StatusOf(*second) == "ERROR: Unable to open Orla Tessa: Device already opened by another application";
  })) << StatusOf(*second);
  EXPECT_FALSE(second->GetPacketPort().IsDeviceOpen());
  EXPECT_FALSE(wxDynamicCast(second->FindWindow(XRCID("ID_UPDATE_BUTTON")), wxButton)->IsEnabled());

  // Unplugged (the first copy sees it go), the first copy quits, plugged in again.
  StopSim();
  ASSERT_TRUE(WaitForStatus(ConnectPrompt));
  CloseWindow();
  StartSim();
  EXPECT_TRUE(WaitFor([&] { return StatusOf(*second) == "Your current OS is v1.10."; })) << StatusOf(*second);
  EXPECT_TRUE(wxDynamicCast(second->FindWindow(XRCID("ID_UPDATE_BUTTON")), wxButton)->IsEnabled());
  second->Destroy();
  WaitFor([&] {
    wxTheApp->ProcessIdle();
    return !second;
  });
}

} // namespace
