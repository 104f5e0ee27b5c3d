// The program's window (built in this process with the toolkit's event loop) against the simulated
// Orla Tessa behind a USB device that umockdev emulates: what a user sees when an instrument on real
// USB comes and goes, is held by another program or not this user's to open, and is updated, the
// image received byte for byte.

#include "platform/libusb/LibUsbSource.h"
#include "tests/e2e/CRecordingFrame.h"
#include "tests/libusb/UsbTestEnvironment.h"
#include "tests/libusb/emu/CEmulatedInstrument.h"
#include "tests/support/CTempBusRoot.h"
#include "tests/support/CarriedImage.h"
#include "tests/support/WxPump.h"
#include "tests/support/WxTestEnvironment.h"
#include "usb/CUSBManHandler.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace {

using namespace UsbEmu;

const RunInWrapper g_wrapper;

constexpr const char* ConnectPrompt = "Please connect your Orla Tessa to the USB port.";
constexpr const char* OsShown = "Your current OS is v1.10.";

int NextPort() {
  static int port = 0;
  return ++port;
}

// The virtual bus is private and empty: every instrument the window finds is on emulated USB.
class UsbWindowTest : public TestSupport::BusTest {
protected:
  void SetUp() override { Testbed(); }
  void TearDown() override {
    Platform::LibUsb::SetInitFunction(nullptr);
    if (m_frame) {
      m_frame->Destroy();
      wxtest::PumpUntil([&] {
        wxTheApp->ProcessIdle();
        return !m_frame;
      });
    }
    m_instrument.reset();
    wxtest::Dialogs().answer = 0;
    wxtest::Dialogs().shown.clear();
    wxtest::TakeLoggedErrors();
  }

  CEmulatedInstrument& Plug(Sim::SimInstrumentConfig config = {}, EmulatedDeviceSpec spec = {}) {
    config.rebootDelayMs = 200;
    spec.bus = 2;
    spec.port = NextPort();
    m_instrument = std::make_unique<CEmulatedInstrument>(Testbed(), config, spec);
    m_instrument->Plug();
    return *m_instrument;
  }
  E2E::CRecordingFrame& OpenWindow() {
    m_frame = new E2E::CRecordingFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize);
    m_frame->Show();
    return *m_frame;
  }
  wxString Status() {
    auto* text = wxDynamicCast(m_frame->FindWindow(XRCID("ID_STATIC_TEXT")), wxStaticText);
    wxString label = text->GetLabel();
    label.Replace("\n", " ");
    return label;
  }
  bool IsUpdateEnabled() {
    return wxDynamicCast(m_frame->FindWindow(XRCID("ID_UPDATE_BUTTON")), wxButton)->IsEnabled();
  }
  ::testing::AssertionResult WaitForStatus(const wxString& text, std::chrono::milliseconds limit = wxtest::PumpLimit) {
    if (wxtest::PumpUntil([&] { return Status() == text; }, limit))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status line reads \"" << Status() << "\", not \"" << text << "\"";
  }
  void PressUpdate() {
    wxButton* button = wxDynamicCast(m_frame->FindWindow(XRCID("ID_UPDATE_BUTTON")), wxButton);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  std::unique_ptr<CEmulatedInstrument> m_instrument;
  wxWeakRef<E2E::CRecordingFrame> m_frame;
};

TEST_F(UsbWindowTest, TheInstrumentIsFoundWhenPluggedInAndMissedWhenUnplugged) {
  OpenWindow();
  EXPECT_TRUE(WaitForStatus(ConnectPrompt));
  CEmulatedInstrument& instrument = Plug();
  EXPECT_TRUE(WaitForStatus(OsShown));
  EXPECT_TRUE(IsUpdateEnabled());
  instrument.Device().Unplug();
  EXPECT_TRUE(WaitForStatus(ConnectPrompt));
  EXPECT_FALSE(IsUpdateEnabled());
  instrument.Device().Plug(); // again, under a new address
  EXPECT_TRUE(WaitForStatus(OsShown));
}

TEST_F(UsbWindowTest, AnInstrumentHeldByAnotherProgramIsSaidToBe) {
  CEmulatedInstrument& instrument = Plug();
  instrument.Device().SetHeld(true);
  OpenWindow();
  EXPECT_TRUE(WaitForStatus("ERROR: Unable to open Orla Tessa: Device already opened by another application"));
  EXPECT_FALSE(IsUpdateEnabled());
}

TEST_F(UsbWindowTest, AnInstrumentThisUserMayNotOpenIsSaidToNeedPermission) {
  Sim::SimInstrumentConfig config;
  config.rebootDelayMs = 200;
  EmulatedDeviceSpec spec;
  spec.bus = 2;
  spec.port = NextPort();
  m_instrument = std::make_unique<CEmulatedInstrument>(Testbed(), config, spec);
  m_instrument->Device().SetNodeMode(0);
  m_instrument->Plug();
  // Listed first: libusb's own threads, started by then, keep the override.
  ASSERT_TRUE(Eventually([&] { return IsListed("usb:" + m_instrument->Device().GetSysfsName() + ":0"); }));
  // The window's device-change pass runs on this thread.
  const WithoutFileModeOverride asAnyUser;
  OpenWindow();
  const wxString refusal = "ERROR: Unable to open Orla Tessa: Unable to open device: Permission denied: ";
  EXPECT_TRUE(wxtest::PumpUntil([&] { return Status().StartsWith(refusal); })) << Status();
  EXPECT_NE(Status().Find("70-morvik-orla-tessa.rules"), wxNOT_FOUND) << Status();
  EXPECT_FALSE(IsUpdateEnabled());
  EXPECT_EQ(m_instrument->Device().GetCounters().ioctls, 0u);
}

// Through a device that moves the host controller's packets, with the zero-length-packet setting
// off (the default, as the maker's Windows driver) and on, at high speed's 512-byte packets and
// full speed's 64 (where each of the tool's packets is several USB packets).
TEST_F(UsbWindowTest, TheWholeUpdateCarriesTheImageByteForByteAndTheRebootsComeBackUnderTheSamePath) {
  struct Case {
    bool zeroLengthPackets;
    std::uint16_t usbPacket;
  };
  for (const Case& c : {Case{false, 512}, Case{true, 512}, Case{false, 64}}) {
    SCOPED_TRACE(::testing::Message() << "zero-length packets " << c.zeroLengthPackets << ", " << c.usbPacket);
    Platform::LibUsb::SetZeroLengthPackets(c.zeroLengthPackets);
    EmulatedDeviceSpec spec;
    spec.packetize = true;
    spec.haltsStick = true;
    spec.bulkMaxPacket = c.usbPacket;
    CEmulatedInstrument& instrument = Plug({}, spec);
    E2E::CRecordingFrame& window = OpenWindow();
    ASSERT_TRUE(WaitForStatus(OsShown));
    const std::string path = "usb:" + instrument.Device().GetSysfsName() + ":0";
    PressUpdate();
    EXPECT_TRUE(WaitForStatus("Update completed successfully."));
    Platform::LibUsb::SetZeroLengthPackets(false);
    // Into update mode and back out: two restarts, each back at the same path under a new address.
    EXPECT_EQ(instrument.GetStatus().restarts, 2u);
    EXPECT_TRUE(IsListed(path));
    EXPECT_EQ(instrument.GetReceivedImage(), LoadCarriedImage());
    const auto& texts = window.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Sending update..."), texts.end());
    // Whole packets went out, with a zero-length packet after them only when the setting asked;
    // the firmware took each as the end of nothing.
    const auto counters = instrument.Device().GetCounters();
    const auto zeroPackets = std::count(counters.outPackets.begin(), counters.outPackets.end(), 0u);
    EXPECT_EQ(std::count(counters.outPackets.begin(), counters.outPackets.end(), c.usbPacket) > 0, true);
    EXPECT_EQ(zeroPackets > 0, c.zeroLengthPackets);
    EXPECT_EQ(instrument.GetEmptyTransfers(), static_cast<std::uint32_t>(zeroPackets));
    EXPECT_EQ(counters.detaches, 0u);
    TearDown();
  }
}

TEST_F(UsbWindowTest, AnInstrumentUdevGrantsAMomentAfterItsArrivalIsOpenedWithoutAWord) {
  OpenWindow();
  ASSERT_TRUE(WaitForStatus(ConnectPrompt));
  Sim::SimInstrumentConfig config;
  config.rebootDelayMs = 200;
  EmulatedDeviceSpec spec;
  spec.bus = 2;
  spec.port = NextPort();
  m_instrument = std::make_unique<CEmulatedInstrument>(Testbed(), config, spec);
  m_instrument->Device().SetNodeMode(0);
  m_instrument->Plug();
  m_instrument->Device().GrantAccessAfter(150);
  // The window's device-change pass runs on this thread, as any user's.
  const WithoutFileModeOverride asAnyUser;
  std::vector<wxString> seen;
  EXPECT_TRUE(wxtest::PumpUntil([&] {
    if (seen.empty() || seen.back() != Status())
      seen.push_back(Status());
    return Status() == OsShown;
  })) << Status();
  for (const wxString& status : seen)
    EXPECT_FALSE(status.StartsWith("ERROR")) << status;
}

TEST_F(UsbWindowTest, AnInstrumentWhoseInterfaceAKernelDriverHoldsIsLeftToIt) {
  EmulatedDeviceSpec spec;
  spec.kernelDriver = "snd-usb-audio";
  CEmulatedInstrument& instrument = Plug({}, spec);
  OpenWindow();
  EXPECT_TRUE(WaitForStatus(ConnectPrompt));
  wxtest::PumpUntil([] { return false; }, std::chrono::milliseconds(300)); // its passes have run
  EXPECT_EQ(Status(), ConnectPrompt);
  EXPECT_EQ(instrument.Device().GetCounters().detaches, 0u);
  EXPECT_EQ(instrument.Device().GetCounters().ioctls, 0u);
}

// The controller ends the transfers with a transmission error a few milliseconds before the system
// sees the device go: whichever transfer finds it gone first (a read ending, or a write refused at
// once), the owner is told that contact was lost, never of an input/output error.
TEST_F(UsbWindowTest, UnpluggedAsHardwareDoesMidUpdateTheToolSaysTheInstrumentIsGone) {
  EmulatedDeviceSpec spec;
  spec.packetize = true;
  CEmulatedInstrument& instrument = Plug({}, spec);
  OpenWindow();
  ASSERT_TRUE(WaitForStatus(OsShown));
  PressUpdate();
  ASSERT_TRUE(wxtest::PumpUntil([&] { return instrument.GetStatus().dataBlocks >= 50; }));
  instrument.Device().UnplugAsHardware(5);
  const auto said = [&] {
    std::string shown = "shown:";
    for (const auto& text : m_frame->Texts())
      shown += " | " + text;
    return shown;
  };
  EXPECT_TRUE(WaitForStatus("ERROR: Lost contact with instrument")) << said();
  EXPECT_EQ(said().find("Input/output error"), std::string::npos) << said();
  EXPECT_FALSE(IsUpdateEnabled());
}

// While the instrument restarts into update mode, a device the tool does not take for it (no
// manufacturer, a vendor id the build does not list) comes on its socket: the window names it with
// what to do and opens nothing; once it has gone the wait's text is back, and the instrument's
// return finishes the update.
TEST_F(UsbWindowTest, AForeignDeviceWhereTheRestartingInstrumentWasIsNamedAndLeftAlone) {
  Sim::SimInstrumentConfig config;
  // Time for the foreign device to come and go before the instrument is back on the same socket,
  // with room for a loaded machine.
  config.rebootDelayMs = 6000;
  EmulatedDeviceSpec spec;
  spec.bus = 2;
  spec.port = NextPort();
  m_instrument = std::make_unique<CEmulatedInstrument>(Testbed(), config, spec);
  m_instrument->Plug();
  OpenWindow();
  ASSERT_TRUE(WaitForStatus(OsShown));
  PressUpdate();
  ASSERT_TRUE(WaitForStatus("Rebooting to update mode..."));
  ASSERT_TRUE(m_instrument->WaitForLeavings(1, 5000));

  EmulatedDeviceSpec foreignSpec;
  foreignSpec.bus = spec.bus;
  foreignSpec.port = spec.port;
  foreignSpec.sysfsManufacturer.clear();
  foreignSpec.identity.vendorId = 0x0bad;
  foreignSpec.identity.productId = 0x0042;
  CEmulatedUsbDevice foreign(Testbed(), foreignSpec);
  foreign.Plug();
  // The foreign device names itself with the product string of its sysfs entry.
  EXPECT_TRUE(
      WaitForStatus("Found a USB device that is not taken for the Orla Tessa where it was: \"Orla Tessa\" 0bad:0042. "
                    "Nothing was opened. If it is your Orla Tessa, build the tool with cmake "
                    "-DMORVIK_USB_VENDOR_IDS=0x0bad (this build knows: none)."));
  foreign.Unplug();
  EXPECT_TRUE(WaitForStatus("Rebooting to update mode..."));
  EXPECT_EQ(foreign.GetCounters().ioctls, 0u);

  // Two reboots of six seconds each lie ahead, on a machine a sanitizer may slow down.
  EXPECT_TRUE(WaitForStatus("Update completed successfully.", std::chrono::seconds(60)));
  EXPECT_EQ(m_instrument->GetReceivedImage(), LoadCarriedImage());
}

// A system that offers no USB (libusb cannot start, as in a sandbox or a container): the window
// says so once, with libusb's reason; each later listing tries again and finds USB once it is
// there.
TEST_F(UsbWindowTest, USBThatCannotBeReachedIsSaidOnceAndTriedAgainAtTheNextListing) {
  static std::atomic<int> tries{0};
  tries = 0;
  Platform::LibUsb::SetInitFunction([](libusb_context**) {
    ++tries;
    return -3; // LIBUSB_ERROR_ACCESS
  });
  OpenWindow();
  const wxString unreachable = "ERROR: USB cannot be reached (Access denied (insufficient permissions)). The tool "
                               "tries again each time it looks for the Orla Tessa.";
  EXPECT_TRUE(WaitForStatus(unreachable));
  Ostra::USB::CUSBMan& manager = Ostra::USB::CUSBManHandler::GetInstance()->GetManager();
  const int before = tries;
  (void)manager.BuildDeviceList();
  wxtest::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_GT(tries, before);
  const auto& texts = m_frame->Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), unreachable.utf8_string()), 1);

  Platform::LibUsb::SetInitFunction(nullptr);
  CEmulatedInstrument& instrument = Plug();
  ASSERT_TRUE(Eventually([&] { return IsListed("usb:" + instrument.Device().GetSysfsName() + ":0"); }));
  (void)manager.BuildDeviceList();
  EXPECT_TRUE(WaitForStatus(OsShown));
}

TEST_F(UsbWindowTest, UnpluggedAtTheHundredthDataBlockTheToolSaysItLostContact) {
  Sim::SimInstrumentConfig config;
  Sim::SimFault fault;
  std::string error;
  ASSERT_TRUE(Sim::ParseSimFault("CITDataBlock#100:leave", fault, error)) << error;
  config.faults.push_back(fault);
  Plug(config);
  OpenWindow();
  ASSERT_TRUE(WaitForStatus(OsShown));
  PressUpdate();
  EXPECT_TRUE(WaitForStatus("ERROR: Lost contact with instrument"));
  EXPECT_EQ(m_instrument->GetStatus().dataBlocks, 99u);
}

} // namespace
