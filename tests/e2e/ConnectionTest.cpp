// The program against the simulated instrument in another process: the instrument coming and
// going, and the quit confirmation while the control protocol waits for it.

#include "tests/e2e/EndToEndTest.h"

#include "update/CtrlProtocol.h"

#include <wx/msgdlg.h>

namespace {

using E2E::ConnectPrompt;

class ConnectionTest : public E2E::EndToEndTest {};

TEST_F(ConnectionTest, PluggingInShowsTheInstrumentsOSAndEnablesUpdate)
{
    OpenWindow();
    EXPECT_TRUE(WaitForStatus(ConnectPrompt));
    EXPECT_FALSE(IsUpdateEnabled());

    StartSim();
    EXPECT_TRUE(WaitForStatus("Your current OS is v1.10."));
    EXPECT_TRUE(IsUpdateEnabled());
    EXPECT_EQ(OSVersion(), "v1.12") << "the line of the carried image stays";
}

TEST_F(ConnectionTest, UnpluggingAsksForTheInstrumentAgainAndDisablesUpdate)
{
    OpenWindow();
    StartSim();
    ASSERT_TRUE(WaitForStatus("Your current OS is v1.10."));

    StopSim();
    EXPECT_TRUE(WaitForStatus(ConnectPrompt));
    EXPECT_FALSE(IsUpdateEnabled());
}

TEST_F(ConnectionTest, AnInstrumentPresentBeforeTheProgramStartsIsFound)
{
    StartSim({"--os-version=123", "--os-build=45"});
    OpenWindow();
    EXPECT_TRUE(WaitForStatus("Your current OS is v1.23, build 45."));
    EXPECT_TRUE(IsUpdateEnabled());
}

TEST_F(ConnectionTest, ClosingWhileTheInstrumentIsQueriedAsksFirst)
{
    StartSim({"--fault=CtrlGetVersion:no-reply"});
    CImageTransferFrame& window = OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return window.GetCtrlProtocol().GetState() == CtrlProtocol::AwaitOsVersion; }));

    wxtest::Dialogs().answer = wxID_NO;
    EXPECT_FALSE(window.Close());
    ASSERT_EQ(wxtest::Dialogs().shown.size(), 1u);
    EXPECT_EQ(wxtest::Dialogs().shown[0].message, "Update is in progress. Are you sure you want to quit?");
    EXPECT_TRUE(window.GetCtrlProtocol().IsBusy());
}

} // namespace
