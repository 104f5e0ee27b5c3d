// The device-list walk: removals and arrivals per interface class against simulated devices, and
// the hidden window's device-change notices that start it.

#include "tests/support/USBManTestSupport.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>

using namespace Ostra::USB;
using namespace USBManTest;

namespace {

// Adds to the manager fixture a manager whose listing can be made to fail, and a check that a pass
// reported nothing new.
class DeviceListTest : public ManagerTest {
protected:
  // Fails the listing of one class, as a broken device-interface listing would.
  class CManagerWithFailingClass : public CUSBMan {
  public:
    CManagerWithFailingClass(CUSBManListener* listener, const Platform::Guid& failing)
        : CUSBMan(listener, 8), m_failing(failing) {}

  protected:
    std::unique_ptr<Platform::DeviceInterfaceList> ListDeviceInterfaces(const Platform::Guid& interfaceClass) override {
      if (interfaceClass == m_failing) {
        // The error must be set before returning null, because the manager reports the last system
        // error along with its own code; the test expects to find EIO there.
        Platform::SetLastError(EIO);
        return nullptr;
      }
      return CUSBMan::ListDeviceInterfaces(interfaceClass);
    }

  private:
    Platform::Guid m_failing;
  };

  // Takes a snapshot made before the pass under test. Arrivals and removals are compared slot by
  // slot, errors only by their number.
  bool NothingReported(const ManagerEvents& before) {
    const ManagerEvents now = m_managerListener.Get();
    return now.arrivals == before.arrivals && now.removals == before.removals &&
           now.errors.size() == before.errors.size();
  }
};

} // namespace

TEST_F(DeviceListTest, TheFirstPassGivesTheInstrumentSlot0AndAnUnchangedPassCallsNothing) {
  Plug("orla");
  EXPECT_TRUE(m_manager->BuildDeviceList());
  const ManagerEvents first = m_managerListener.Get();
  EXPECT_EQ(first.arrivals, std::vector<int>{0});
  ASSERT_TRUE(m_manager->HasDevice(0));
  const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetSlot(), 0);
  EXPECT_EQ(info->GetProductId(), 4u);
  EXPECT_EQ(info->GetProductName(), "Orla Tessa");
  EXPECT_TRUE(info->Matches({4, 0}));
  EXPECT_FALSE(m_manager->HasDevice(1));
  EXPECT_EQ(m_manager->GetDeviceInfo(1), nullptr);

  // The path is already known, so the second pass must neither announce the device again nor add a
  // second entry.
  EXPECT_TRUE(m_manager->BuildDeviceList());
  EXPECT_TRUE(NothingReported(first));
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 1u);
}

TEST_F(DeviceListTest, UnpluggingAnOpenDeviceTellsThePortThenFreesTheSlotThenReportsTheRemoval) {
  CTestDevice& device = Plug("orla", ProductWithEvents);
  m_manager->BuildDeviceList();
  // The second device arrives in a later pass, which puts it in slot 1 for certain and leaves the
  // one to be unplugged in slot 0.
  Plug("other");
  m_manager->BuildDeviceList();
  CRecordingPortListener port(m_signal);
  m_manager->OpenPort(0, &port, true);

  std::vector<std::string> sequence;
  // Records what the manager answers at the moment of the callback, so the sequence shows both the
  // order of the calls and the state each listener can rely on.
  auto state = [&](const char* what, int s) {
    return std::string(what) + " device=" + std::to_string(m_manager->HasDevice(s)) +
           " open=" + std::to_string(m_manager->IsPortOpen(s));
  };
  port.onGone = [&] { sequence.push_back(state("gone", 0)); };
  m_managerListener.onRemoval = [&](int s) { sequence.push_back(state("removal", s)); };

  device.Unplug();
  EXPECT_TRUE(m_manager->BuildDeviceList());
  // The port's listener is told while the slot is still occupied and the port still counts as
  // open. By the time the manager's listener hears of the removal, both are cleared, so the slot
  // can be used again.
  EXPECT_EQ(sequence, (std::vector<std::string>{"gone device=1 open=1", "removal device=0 open=0"}));
  EXPECT_EQ(m_managerListener.Get().removals, std::vector<int>{0});
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 1u);
  // The other device keeps slot 1: slots do not move down when a lower one is freed, unlike
  // positions in the device list.
  EXPECT_TRUE(m_manager->HasDevice(1));

  // Back under the same name: the lowest free slot, opened afresh.
  ASSERT_TRUE(device.Plug());
  EXPECT_TRUE(m_manager->BuildDeviceList());
  EXPECT_EQ(m_managerListener.Get().arrivals, (std::vector<int>{0, 1, 0}));
  EXPECT_NO_THROW(m_manager->OpenPort(0, &port, true));
  EXPECT_TRUE(m_manager->IsPortOpen(0));
  m_manager->ClosePort(0); // before its owner goes
}

TEST_F(DeviceListTest, DevicesThatComeAndGoTogetherAreHandledInOnePass) {
  // Takes slot 0 in a pass of its own, so the two devices that follow share slots 1 and 2.
  Plug("first");
  m_manager->BuildDeviceList();
  CTestDevice& a = Plug("a");
  CTestDevice& b = Plug("b", ProductWithEvents);
  m_manager->BuildDeviceList();
  EXPECT_EQ(m_managerListener.Get().arrivals, (std::vector<int>{0, 1, 2}));
  // In the order the system lists them.
  std::vector<std::uint32_t> products{m_manager->GetDeviceInfo(1)->GetProductId(),
                                      m_manager->GetDeviceInfo(2)->GetProductId()};
  // Either device may be listed first, so the products are sorted before comparing; only the pair
  // of slots is fixed.
  std::sort(products.begin(), products.end());
  EXPECT_EQ(products, (std::vector<std::uint32_t>{3, 4}));

  a.Unplug();
  b.Unplug();
  m_manager->BuildDeviceList();
  // Both removals come from the same pass, and the device in slot 0 is untouched.
  EXPECT_EQ(m_managerListener.Get().removals, (std::vector<int>{1, 2}));
  EXPECT_FALSE(m_manager->HasDevice(1));
  EXPECT_FALSE(m_manager->HasDevice(2));
  EXPECT_TRUE(m_manager->HasDevice(0));
}

TEST_F(DeviceListTest, ANinthDeviceWaitsKnownAndGetsTheFirstSlotThatFrees) {
  // One more device than the manager's eight slots.
  for (int i = 0; i < 9; ++i)
    Plug("dev" + std::to_string(i));
  m_manager->BuildDeviceList();
  EXPECT_EQ(m_managerListener.Get().arrivals, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 9u);
  const ManagerEvents full = m_managerListener.Get();
  // While all slots stay taken, another pass must not report the waiting device, nor raise an
  // error for it.
  m_manager->BuildDeviceList();
  EXPECT_TRUE(NothingReported(full));

  // The pass that frees a slot gives it to the device that waited.
  DeviceInSlot(0).Unplug();
  m_manager->BuildDeviceList();
  // Removals free their slots before waiting devices are placed, so slot 0 is emptied and filled
  // within one pass. The list drops from 9 entries to 8, as the waiting device was already in it.
  EXPECT_EQ(m_managerListener.Get().removals, std::vector<int>{0});
  EXPECT_EQ(m_managerListener.Get().arrivals, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 8u);
  EXPECT_EQ(m_manager->GetDeviceInfo(0)->GetSlot(), 0);
}

TEST_F(DeviceListTest, AFailingClassListingGivesCode16AndEndsThePass) {
  // The fixture's manager goes first, so that only the local one reports to the shared listener.
  m_manager.reset();
  // Row 1 fails, with a device in the row before it and one in the row after, to show where the
  // pass stops.
  CManagerWithFailingClass manager(&m_managerListener, USBInterfaceClasses[1].guid);
  Plug("row0", ProductInstrument, 0);
  Plug("row2", ProductInstrument, 2);

  EXPECT_FALSE(manager.BuildDeviceList());
  const ManagerEvents events = m_managerListener.Get();
  // What was found before the failure stays: the device of row 0 keeps its slot although the pass
  // returns false.
  EXPECT_EQ(events.arrivals, std::vector<int>{0});
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0].code, USBResultCode::BuildDeviceListFailed);
  EXPECT_EQ(events.errors[0].systemError, static_cast<std::uint32_t>(EIO));
  EXPECT_EQ(manager.GetDeviceList().GetCount(), 1u); // row 2 was never visited
}

TEST_F(DeviceListTest, ADeviceChangeNoticeRunsAPassOnTheGuiThread) {
  Plug("orla");
  // The test never calls BuildDeviceList itself; the pass has to come from the notice handled
  // while RunUntil waits.
  ASSERT_TRUE(RunUntil([&] { return m_managerListener.Get().arrivals.size() == 1; }));
  EXPECT_TRUE(m_manager->HasDevice(0));

  m_devices[0]->Unplug();
  ASSERT_TRUE(RunUntil([&] { return m_managerListener.Get().removals.size() == 1; }));
  EXPECT_FALSE(m_manager->HasDevice(0));
}

TEST_F(DeviceListTest, RemovingAFreeSlotOrClosingAClosedPortDoesNothing) {
  // Slot 3 is within range but empty, so both calls must return quietly and report nothing to the
  // listener.
  EXPECT_NO_THROW(m_manager->RemovePort(3));
  EXPECT_NO_THROW(m_manager->ClosePort(3));
  EXPECT_EQ(m_manager->GetPortCount(), 8);
  EXPECT_TRUE(NothingReported(ManagerEvents{}));
}
