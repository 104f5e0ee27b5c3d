// The whole update, end to end: the program's window in this process, Update pressed as a user
// presses it, the simulated instrument in a process of its own on the test's private bus. Every
// text the status line showed is checked in order, and the instrument says what it received and
// what it runs afterwards.

#include "tests/e2e/EndToEndTest.h"

#include "image/ByteSum16.h"
#include "update/CtrlProtocol.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

using Texts = std::vector<std::string>;

// Long enough for a whole update under the slowest sanitizer; reached only when a test fails.
constexpr std::chrono::seconds UpdateLimit{90};
// The instrument restarts quickly, so that the tests do not wait for a real reboot; yet not so
// quickly that its leaving and its return fall into one notice of the bus, which would hide the
// leaving from the program.
const std::string QuickReboot = "--reboot-delay=200";

const char* const OsShown = "Your current OS is v1.10.";
const char* const Rebooting = "Rebooting to update mode...";
const char* const Freeing = "Freeing space for update...";
const char* const Sending = "Sending update...";
const char* const Restarting = "Restarting...";
const char* const Waiting = "Waiting for reboot to complete...";
const char* const Completed = "Update completed successfully.";

const Texts FullUpdate{OsShown, Rebooting, Freeing, Sending, Restarting, Waiting, Completed};

std::string ToHex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

class UpdateTest : public E2E::EndToEndTest {
protected:
  std::string StatusPath() const { return m_bus.GetPath() + "/instrument.status"; }
  std::string ImagePath() const { return m_bus.GetPath() + "/received.bin"; }

  // The simulator with these options, its status and what it receives written into the bus root.
  void StartInstrument(std::vector<std::string> options) {
    options.push_back(QuickReboot);
    options.push_back("--status-file=" + StatusPath());
    options.push_back("--save-image=" + ImagePath());
    StartSim(options);
  }

  // The instrument's own account of itself: key=value lines.
  std::map<std::string, std::string> InstrumentStatus() const {
    std::map<std::string, std::string> values;
    std::ifstream in(StatusPath());
    std::string line;
    while (std::getline(in, line)) {
      const auto equals = line.find('=');
      if (equals != std::string::npos)
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
  }

  std::string StatusText() const {
    std::ifstream in(StatusPath());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::uint8_t> ReceivedImage() const {
    std::ifstream in(ImagePath(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::uint8_t> CarriedImage() {
    const std::uint8_t* data = Window().GetImageData();
    return std::vector<std::uint8_t>(data, data + Window().GetImageSize());
  }

  // Connects, presses Update and waits for the last text of the update.
  void RunUpdate(const std::vector<std::string>& options, const std::string& lastText) {
    OpenWindow();
    StartInstrument(options);
    ASSERT_TRUE(WaitForStatus(OsShown));
    ASSERT_TRUE(PressUpdate());
    EXPECT_FALSE(IsUpdateEnabled()) << "the button disables itself first";
    ASSERT_TRUE(WaitForStatus(lastText, UpdateLimit)) << Join(Window().Texts());
  }

  // The highest gauge value while this text was the status.
  int GaugePeakDuring(const std::string& text) {
    const Texts& texts = Window().Texts();
    int peak = -1;
    for (const auto& progress : Window().ProgressValues())
      if (progress.statusIndex < texts.size() && texts[progress.statusIndex] == text)
        peak = std::max(peak, progress.value);
    return peak;
  }

  static std::string Join(const Texts& texts) {
    std::string all = "shown:";
    for (const auto& text : texts)
      all += "\n  " + text;
    return all;
  }
};

// ---- One table: the update from the press to its last text --------------------------------------

struct UpdateCase {
  const char* name;
  std::vector<std::string> options; // of the simulator
  Texts texts;                      // the status texts from the connection on, in order
  std::string last;                 // the last text: every text when it ends `texts`
  bool succeeds;                    // and the gauge reached 100 while erasing and while sending
  bool imageArrives;                // whole, with the right checksum
  std::string osAfter;              // "version/build" of the OS the instrument runs afterwards
  std::string displayShows;         // on the instrument's display; empty: nothing to check
  std::string displayLacks;
};

std::ostream& operator<<(std::ostream& out, const UpdateCase& c) { return out << c.name; }

const char* const NoIT = "ERROR: Instrument does not support IT-protocol.";
const char* const OtherBuild = "ERROR: Update seems to have failed. Orla Tessa has version 112, build 229";
const char* const EraseRefused = "ERROR: Synth refused to erase block 0: 1";
const char* const LostContact = "ERROR: Lost contact with instrument";

const UpdateCase UpdateCases[] = {
    {"FromTheNormalOS", {}, FullUpdate, Completed, true, true, "112/228", "Receiving...", ""},
    {"AlreadyInUpdateMode",
     {"--update-mode"},
     {OsShown, Freeing, Sending, Restarting, Waiting, Completed},
     Completed,
     true,
     true,
     "112/228",
     "",
     ""},
    {"LargePackets", {"--packet-size=4096"}, FullUpdate, Completed, true, true, "112/228", "", ""},
    {"DisplayWithoutText", {"--display=0,2"}, FullUpdate, Completed, true, true, "112/228", "", "Erasing..."},
    {"NoDisplay", {"--protocols=2,7"}, FullUpdate, Completed, true, true, "112/228", "", "Erasing..."},
    {"NoImageTransfer", {"--protocols=6,7"}, {OsShown, Rebooting, NoIT}, NoIT, false, false, "110/201", "", ""},
    {"AnotherBuildAfterTheRestart",
     {"--restart-build=229"},
     {OsShown, Rebooting, Freeing, Sending, Restarting, Waiting, OtherBuild},
     OtherBuild,
     false,
     true,
     "112/229",
     "",
     ""},
    // The read that fails as the instrument goes reports first (in either engine), then its leaving.
    {"UnpluggedDuringTheTransfer",
     {"--fault=CITDataBlock#100:leave"},
     {OsShown, Rebooting, Freeing, Sending},
     LostContact,
     false,
     false,
     "110/201",
     "",
     ""},
    {"EraseRefused",
     {"--fault=CITEraseBlock:fail"},
     {OsShown, Rebooting, Freeing, EraseRefused},
     EraseRefused,
     false,
     false,
     "110/201",
     "",
     ""},
};

class UpdateCaseTest : public UpdateTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCaseTest, ShowsEveryTextInOrderAndLeavesTheInstrumentAsExpected) {
  const UpdateCase& c = GetParam();
  RunUpdate(c.options, c.last);
  if (HasFatalFailure())
    return;

  const Texts& shown = Window().Texts();
  if (c.texts.back() == c.last) {
    EXPECT_EQ(shown, c.texts) << Join(shown);
  } else {
    ASSERT_GT(shown.size(), c.texts.size()) << Join(shown);
    EXPECT_TRUE(std::equal(c.texts.begin(), c.texts.end(), shown.begin())) << Join(shown);
    EXPECT_EQ(shown.back(), c.last) << Join(shown);
  }
  EXPECT_EQ(Window().GetCtrlProtocol().GetState(), c.succeeds ? CtrlProtocol::Idle : CtrlProtocol::Failed);
  EXPECT_FALSE(IsUpdateEnabled());
  if (c.succeeds) {
    EXPECT_EQ(GaugePeakDuring(Freeing), 100);
    EXPECT_EQ(GaugePeakDuring(Sending), 100);
    EXPECT_EQ(Progress(), 100);
  }

  // The instrument publishes its status before it is back on the bus, but a case that ends in a
  // failure may end before the instrument has come back at all.
  const auto status = [&] { return InstrumentStatus(); };
  EXPECT_TRUE(WaitFor([&] {
    auto s = status();
    return s["os_version"] + "/" + s["os_build"] == c.osAfter;
  })) << "the instrument's status:\n"
      << StatusText();
  auto s = status();
  if (c.imageArrives) {
    const auto carried = CarriedImage();
    ASSERT_FALSE(carried.empty());
    const std::string sum = ToHex16(ByteSum16(carried.data(), static_cast<std::uint32_t>(carried.size())));
    EXPECT_EQ(s["images_received"], "1");
    EXPECT_EQ(s["received_sum16"], sum);
    EXPECT_EQ(s["tool_checksum"], sum);
    EXPECT_TRUE(ReceivedImage() == carried) << "the instrument received other bytes than the carried image";
  } else {
    EXPECT_EQ(s["images_received"], "0");
  }
  if (!c.displayShows.empty()) {
    EXPECT_NE(Sim().Output().find(c.displayShows), std::string::npos) << Sim().Output();
  }
  if (!c.displayLacks.empty()) {
    EXPECT_EQ(Sim().Output().find(c.displayLacks), std::string::npos) << Sim().Output();
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UpdateCaseTest, ::testing::ValuesIn(UpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- After the update -------------------------------------------------------------------------

TEST_F(UpdateTest, AfterASuccessfulUpdateTheButtonStaysDisabledUntilTheInstrumentComesBack) {
  RunUpdate({}, Completed);
  if (HasFatalFailure())
    return;
  wxtest::PumpPending();
  EXPECT_FALSE(IsUpdateEnabled());

  StopSim();
  EXPECT_TRUE(WaitForStatus(E2E::ConnectPrompt));
  EXPECT_FALSE(IsUpdateEnabled());

  // Plugged in again: the instrument now runs the OS it received.
  StartSim({"--os-version=112", "--os-build=228"});
  EXPECT_TRUE(WaitForStatus("Your current OS is v1.12."));
  EXPECT_TRUE(IsUpdateEnabled());
}

// ---- What stays on the status line after a failure ----------------------------------------------

// Keeps the event loop running for this long, whatever happens; the status is read afterwards.
void RunFor(std::chrono::seconds time) {
  wxtest::PumpUntil([] { return false; }, time);
}

TEST_F(UpdateTest, UnpluggedAtTheHundredthBlockTheLostContactStays) {
  // The instrument leaves at the hundredth data block and comes back at once.
  RunUpdate({"--fault=CITDataBlock#100:leave"}, LostContact);
  if (HasFatalFailure())
    return;
  RunFor(std::chrono::seconds(30));
  EXPECT_EQ(Status(), LostContact) << Join(Window().Texts());
  EXPECT_EQ(Window().Texts().back(), LostContact) << Join(Window().Texts());
  EXPECT_TRUE(Window().GetCtrlProtocol().HasUpdateFailed());
}

TEST_F(UpdateTest, AReplyPastItsTimeLeavesTheTimeOutAsTheLastText) {
  const std::string timeout = "ERROR: Timeout: No reply from synth";
  // The second erase block is acknowledged 25 s after it was asked for.
  RunUpdate({"--fault=CITEraseBlock#2:delay=25000"}, timeout);
  if (HasFatalFailure())
    return;
  RunFor(std::chrono::seconds(10));
  EXPECT_EQ(Window().Texts(), (Texts{OsShown, Rebooting, Freeing, timeout})) << Join(Window().Texts());
  EXPECT_EQ(Status(), timeout);
}

TEST_F(UpdateTest, TheFailureWithAnotherBuildIsReadableInFull) {
  RunUpdate({"--restart-build=229"}, OtherBuild);
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(StatusIsWhole());
  EXPECT_TRUE(wxtest::SaveWindowPicture(Window(), "e2e-another-build"));
}

TEST_F(UpdateTest, TooSmallPacketsAreRefusedBeforeTheInstrumentIsRebooted) {
  const std::string refused = "ERROR: Packet size of 30 bytes is too small for the update, which needs 35.";
  RunUpdate({"--packet-size=30"}, refused);
  if (HasFatalFailure())
    return;
  EXPECT_EQ(Window().Texts(), (Texts{OsShown, refused})) << Join(Window().Texts());
  EXPECT_EQ(Window().GetCtrlProtocol().GetState(), CtrlProtocol::Idle);
  EXPECT_EQ(InstrumentStatus()["restarts"], "0") << StatusText();
  EXPECT_EQ(InstrumentStatus()["erase_count"], "0") << StatusText();
}

} // namespace

// ---- The report of a failed update ----------------------------------------------------------------

namespace {

// "Save report..." is there, and reachable by keyboard, only after a failed update; pressed, it
// writes the report where the owner chose and the hint line says where.
TEST_F(UpdateTest, AFailedUpdateOffersItsReportAndSavesItWhereTheOwnerChooses) {
  RunUpdate({"--fault=CITEraseBlock:fail"}, EraseRefused);
  if (HasFatalFailure())
    return;
  wxButton* report = Window().GetReportButton();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->IsShownOnScreen());
  EXPECT_TRUE(report->IsEnabled());
  EXPECT_TRUE(report->AcceptsFocusFromKeyboard());
  EXPECT_EQ(report->GetLabel(), "&Save report...");
  EXPECT_EQ(Status(), EraseRefused) << "the status line keeps the failure";
  EXPECT_TRUE(StatusIsWhole());

  const std::string path = m_bus.GetPath() + "/chosen.txt";
  wxString suggested;
  Window().SetReportPathProbe([&](const wxString& name) {
    suggested = name;
    return wxString::FromUTF8(path);
  });
  wxCommandEvent click(wxEVT_BUTTON, report->GetId());
  click.SetEventObject(report);
  report->GetEventHandler()->ProcessEvent(click);
  EXPECT_TRUE(suggested.StartsWith("orla-tessa-report-OT-000001-")) << suggested;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, Window().GetCtrlProtocol().GetLastReport());
  for (const char* part :
       {"Serial number     OT-000001\n", "Failure           ERROR: Synth refused to erase block 0: 1\n",
        "Program           orla-tessa-update ", "    Serial number: OT-000001\n", " erase", " out "})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  wxString hint = Window().GetHint();
  hint.Replace("\n", " ");
  EXPECT_EQ(hint, wxString::FromUTF8("The report was saved as " + path + "."));
}

TEST_F(UpdateTest, AFinishedUpdateOffersNoReport) {
  RunUpdate({}, Completed);
  if (HasFatalFailure())
    return;
  const wxButton* report = Window().GetReportButton();
  EXPECT_TRUE(report == nullptr || !report->IsShown());
}

// With two instruments plugged in, the window keeps to the one it updates: another that arrives
// while it restarts is left alone, and the update ends on the instrument it began with.
TEST_F(UpdateTest, TheWindowTakesBackTheInstrumentItUpdatesNotAnother) {
  OpenWindow();
  // Away long enough for the other one to come and go.
  StartSim({"--name=first", "--serial=OT-000001", "--reboot-delay=2500", "--status-file=" + StatusPath(),
            "--save-image=" + ImagePath()});
  ASSERT_TRUE(WaitForStatus(OsShown));
  E2E::CSimProcess other(ORLA_TESSA_SIM);
  const std::string otherStatus = m_bus.GetPath() + "/other.status";
  ASSERT_TRUE(other.Start({"--name=second", "--serial=OT-000002", "--status-file=" + otherStatus}));
  ASSERT_TRUE(PressUpdate());
  ASSERT_TRUE(WaitForStatus(Rebooting, UpdateLimit)) << Join(Window().Texts());
  // The other one arrives anew while the first is away.
  ASSERT_TRUE(other.Stop());
  ASSERT_TRUE(other.Start({"--name=second", "--serial=OT-000002", "--status-file=" + otherStatus}));
  ASSERT_TRUE(WaitForStatus(Completed, UpdateLimit)) << Join(Window().Texts());
  EXPECT_EQ(Window().Texts(), FullUpdate) << Join(Window().Texts());
  EXPECT_EQ(InstrumentStatus()["images_received"], "1") << StatusText();
  std::ifstream in(otherStatus);
  const std::string otherText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(otherText.find("images_received=0"), std::string::npos) << otherText;
  EXPECT_NE(otherText.find("restarts=0"), std::string::npos) << otherText;
}

} // namespace
