// orla-tessa-cli (a process of its own, under the same umockdev preload as this test) against two
// simulated Orla Tessas on emulated USB, told apart by their serial numbers: both updated at once,
// each image received byte for byte, each back from its two restarts at its own socket.

#include "tests/cli/CliProcess.h"
#include "tests/libusb/UsbTestEnvironment.h"
#include "tests/libusb/emu/CEmulatedInstrument.h"
#include "tests/support/CTempBusRoot.h"
#include "tests/support/CarriedImage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace UsbEmu;

const RunInWrapper g_wrapper;

// The JSON line of an event for one instrument, or an empty text.
std::string EventLine(const std::string& out, const std::string& event, const std::string& serial) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"" + event + "\"") != std::string::npos &&
        line.find("\"serial\":\"" + serial + "\"") != std::string::npos)
      return line;
  }
  return std::string();
}

class UsbCliTest : public TestSupport::BusTest {};

TEST_F(UsbCliTest, TwoInstrumentsAreUpdatedAtOnceEachWithTheWholeImage) {
  std::vector<std::unique_ptr<CEmulatedInstrument>> instruments;
  const std::vector<std::string> serials{"OT-310001", "OT-310002"};
  for (std::size_t i = 0; i < serials.size(); ++i) {
    Sim::SimInstrumentConfig config;
    config.serialNumber = serials[i];
    config.rebootDelayMs = 200;
    EmulatedDeviceSpec spec;
    spec.bus = 4;
    spec.port = static_cast<int>(i) + 1;
    spec.packetize = true;
    instruments.push_back(std::make_unique<CEmulatedInstrument>(Testbed(), config, spec));
    instruments.back()->Plug();
  }
  for (const auto& instrument : instruments)
    ASSERT_TRUE(Eventually([&] { return IsListed("usb:" + instrument->Device().GetSysfsName() + ":0"); }));

  const TempFolder state;
  CliTest::CliRunOptions options;
  options.env = {"XDG_STATE_HOME=" + state.path.string()};
  const CliTest::CliRun run = CliTest::RunCli({"update", "--all", "--json"}, options);
  ASSERT_EQ(run.status, 0) << run.err << run.out;

  const std::vector<std::uint8_t> carried = LoadCarriedImage();
  ASSERT_FALSE(carried.empty());
  for (std::size_t i = 0; i < serials.size(); ++i) {
    SCOPED_TRACE(serials[i]);
    const std::string path = "usb:" + instruments[i]->Device().GetSysfsName() + ":0";
    const std::string done = EventLine(run.out, "done", serials[i]);
    EXPECT_NE(done.find("\"os_version\":\"v1.12\""), std::string::npos) << run.out;
    EXPECT_NE(done.find("\"path\":\"" + path + "\""), std::string::npos) << done;
    EXPECT_TRUE(EventLine(run.out, "failed", serials[i]).empty()) << run.out;
    EXPECT_EQ(instruments[i]->GetStatus().restarts, 2u);
    EXPECT_TRUE(instruments[i]->GetReceivedImage() == carried);
  }
}

} // namespace
