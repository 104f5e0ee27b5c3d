// The device-list walk against a virtual bus that tries to stop it: devices that never take an
// opening, never answer or answer with datagrams too large, stale files, thousands of entries, a
// root that is removed, and devices held by another program. (Devices that break the rules of a
// USB device on any bus: CUSBManHostileDeviceTest.cpp.)

#include "tests/support/USBManTestSupport.h"
#include "platform/SystemError.h"
#include "tests/support/CHostileDevice.h"

#include <chrono>
#include <filesystem>

using namespace Ostra::USB;
using namespace USBManTest;
using TestSupport::CHostileDevice;

namespace {

// The request expected first in an identification, compared with the four bytes at offset 8 of the
// first datagram a device received.
constexpr std::uint32_t IdentifyCode = 0x222080;
// Bus operations as they stand first in a datagram.
constexpr std::uint8_t OpIoctl = 0x01;
constexpr std::uint8_t OpCancel = 0x04;

// Puts the lowest byte first: 80 20 22 00 gives 0x222080. A datagram too short for four bytes
// makes at() throw, which fails the test instead of reading past the end.
std::uint32_t LittleEndian32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 | std::uint32_t(bytes.at(at + 2)) << 16 |
         std::uint32_t(bytes.at(at + 3)) << 24;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HostileBusTest : public ManagerTest {
protected:
  // Stops the manager while the fixture is still whole, before the members of the base class are
  // destroyed.
  ~HostileBusTest() override { StopManager(); }

  // The path a device file of this name has in the class folder of a table row, for files made or
  // removed without a simulated device.
  std::string PathIn(std::size_t row, const std::string& name) {
    return m_bus.ClassFolder(USBInterfaceClasses[row].guid) + "/" + name;
  }

  // Counts the datagrams that begin with the given operation. Empty ones are skipped before their
  // first byte is read.
  std::size_t Requests(const CHostileDevice& device, std::uint8_t op) {
    std::size_t count = 0;
    for (const auto& datagram : device.Received())
      count += !datagram.empty() && datagram[0] == op;
    return count;
  }
};

} // namespace

TEST_F(HostileBusTest, DevicesThatNeverAnswerCostOneTimeLimitEachAndHoldNoSlot) {
  CHostileDevice neverOpens(USBInterfaceClasses[0].guid, "a-never-opens", CHostileDevice::Behaviour::NeverOpens);
  CHostileDevice mute(USBInterfaceClasses[0].guid, "b-mute", CHostileDevice::Behaviour::OpenedThenMute);
  CHostileDevice oversized(USBInterfaceClasses[0].guid, "c-oversized", CHostileDevice::Behaviour::OversizedReplies);
  Plug("orla");

  const auto start = std::chrono::steady_clock::now();
  m_manager->BuildDeviceList();
  // The time is only recorded, not checked, so a slow machine does not fail the test.
  RecordProperty("pass_seconds_with_three_silent_devices", std::to_string(SecondsSince(start)));
  EXPECT_EQ(m_managerListener.Get().arrivals, std::vector<int>{0});
  ASSERT_NE(m_manager->GetDeviceInfo(0), nullptr);
  EXPECT_EQ(m_manager->GetDeviceInfo(0)->GetProductName(), "Orla Tessa");
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 4u); // the three are known, without a slot
  for (int s = 1; s < 8; ++s)
    EXPECT_FALSE(m_manager->HasDevice(s)) << s;

  // Each was given up at its first request that ran out of time, and told so.
  for (const CHostileDevice* device : {&mute, &oversized}) {
    // The device that never opens is left out, since no request can reach it. The cancel may be
    // seen only after the pass has returned, hence the wait.
    ASSERT_TRUE(Eventually([&] { return Requests(*device, OpCancel) == 1; }));
    // A single request shows that the identification was dropped at the first timeout; going on
    // would cost a further time limit for each question.
    EXPECT_EQ(Requests(*device, OpIoctl), 1u);
    EXPECT_EQ(LittleEndian32(device->Received()[0], 8), IdentifyCode);
  }
}

TEST_F(HostileBusTest, EightStaleFilesTakeNoSlotFromTheInstrument) {
  // As many stale files as there are slots: if each took one, none would be left for the
  // instrument.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(TestSupport::MakeStaleDeviceFile(PathIn(0, "stale" + std::to_string(i))));
  m_manager->BuildDeviceList();
  EXPECT_TRUE(m_managerListener.Get().arrivals.empty());

  Plug("orla");
  // No pass is called for here; the arrival follows from the notice about the new file.
  ASSERT_TRUE(RunUntil([&] { return m_managerListener.Get().arrivals.size() == 1; }));
  EXPECT_EQ(m_managerListener.Get().arrivals, std::vector<int>{0});
  EXPECT_EQ(m_manager->GetDeviceInfo(0)->GetProductId(), 4u);
}

TEST_F(HostileBusTest, APassListsEachClassOnceHoweverManyEntriesThereAre) {
  constexpr int Entries = 3000;
  for (int i = 0; i < Entries; ++i)
    ASSERT_TRUE(TestSupport::MakeStaleDeviceFile(PathIn(0, "s" + std::to_string(i))));
  Plug("z-orla");

  std::uint64_t before = Platform::DeviceInterfaceList::GetListingCount();
  auto start = std::chrono::steady_clock::now();
  m_manager->BuildDeviceList();
  RecordProperty("first_pass_seconds_3000_entries", std::to_string(SecondsSince(start)));
  // The counter covers all listings, so the difference is what this pass cost: one per class,
  // whatever the number of entries. Listing again for each entry would make it grow with the 3000
  // files.
  EXPECT_EQ(Platform::DeviceInterfaceList::GetListingCount() - before, USBInterfaceClasses.size());
  EXPECT_EQ(m_managerListener.Get().arrivals, std::vector<int>{0});
  // Stale files are remembered as known devices too, giving 3001 entries with the instrument.
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), static_cast<std::size_t>(Entries) + 1);

  // All of them go at once: one pass, still one listing per class.
  for (int i = 0; i < Entries; ++i)
    std::filesystem::remove(PathIn(0, "s" + std::to_string(i)));
  before = Platform::DeviceInterfaceList::GetListingCount();
  start = std::chrono::steady_clock::now();
  m_manager->BuildDeviceList();
  RecordProperty("removal_pass_seconds_3000_entries", std::to_string(SecondsSince(start)));
  EXPECT_EQ(Platform::DeviceInterfaceList::GetListingCount() - before, USBInterfaceClasses.size());
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 1u);
  // The stale entries never had a slot, so they leave the list without a removal being reported.
  EXPECT_TRUE(m_managerListener.Get().removals.empty());
}

TEST_F(HostileBusTest, ARootRemovedAndMadeAgainIsWatchedAgain) {
  // The folder the manager watches disappears under it. A watch on the old folder would not see
  // the new one, so the arrival shows that watching was taken up again.
  std::filesystem::remove_all(m_bus.GetPath());
  Plug("orla"); // makes the root and its class folder again
  ASSERT_TRUE(RunUntil([&] { return m_managerListener.Get().arrivals.size() == 1; }));
  EXPECT_TRUE(m_manager->HasDevice(0));
}

TEST_F(HostileBusTest, ADeviceHeldByAnotherProgramHoldsNoSlotAndIsFoundWhenPluggedInAgain) {
  Sim::CSimUSBDevice& device = Plug("orla");
  // Opened before the first pass, so the manager cannot get its own connection to identify the
  // device.
  Platform::DeviceHandle holder = Platform::OpenDevice(device.GetPath(), Platform::OpenMode::Plain);
  ASSERT_NE(holder, Platform::InvalidDevice);
  m_manager->BuildDeviceList();
  EXPECT_TRUE(m_managerListener.Get().arrivals.empty());
  EXPECT_FALSE(m_manager->HasDevice(0));

  // The holder lets go before the replug, so the device can be identified when its new notice is
  // handled.
  Platform::CloseDevice(holder);
  device.Unplug();
  ASSERT_TRUE(device.Plug());
  ASSERT_TRUE(RunUntil([&] { return m_managerListener.Get().arrivals.size() == 1; }));
  EXPECT_EQ(m_manager->GetDeviceInfo(0)->GetProductId(), 4u);
}

TEST_F(HostileBusTest, APortThatCouldNotBeOpenedIsOfferedAgainByTheNextPass) {
  Sim::CSimUSBDevice& device = Plug("orla");
  m_manager->BuildDeviceList();
  // The pass has already given the device slot 0 and released it after identification, so another
  // holder can now take it and make OpenPort fail.
  Platform::DeviceHandle holder = Platform::OpenDevice(device.GetPath(), Platform::OpenMode::Plain);
  ASSERT_NE(holder, Platform::InvalidDevice);
  CRecordingPortListener port(m_signal);
  EXPECT_THROW(m_manager->OpenPort(0, &port, true), XUSBException);
  Platform::CloseDevice(holder);

  m_manager->BuildDeviceList();
  // The device was never unplugged, yet the pass after the failed opening reports its removal and
  // a new arrival in slot 0. This gives the owner another chance to open it.
  EXPECT_EQ(m_managerListener.Get().removals, std::vector<int>{0});
  EXPECT_EQ(m_managerListener.Get().arrivals, (std::vector<int>{0, 0}));
  EXPECT_NO_THROW(m_manager->OpenPort(0, &port, true));
  // The port listener is local to this test while the manager belongs to the fixture, so the port
  // must be closed before the listener is destroyed.
  m_manager->ClosePort(0);
}
