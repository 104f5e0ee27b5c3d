// The device-list walk and the ports against devices that break the rules of a USB device on
// purpose, on whichever bus the system has: devices that hold every request until it is
// cancelled, that refuse each just in time, that report a packet size no transfer can carry, and
// an instrument plugged out and in again faster than the notices come.

#include "tests/support/USBManTestSupport.h"
#include "usb/USBDeviceIdentity.h"

using namespace Ostra::USB;
using namespace USBManTest;

namespace {

// Plays the port's owner as the event bridge does: opens whatever arrives, with reading.
class COpeningOwner : public CRecordingManListener {
public:
  using CRecordingManListener::CRecordingManListener;
  CUSBMan* manager = nullptr;
  CUSBPortListener* port = nullptr;

  void OnDeviceArrival(int slot) override {
    manager->OpenPort(slot, port, true);
    CRecordingManListener::OnDeviceArrival(slot);
  }
};

class HostileDeviceTest : public ManagerTest {
protected:
  ~HostileDeviceTest() override { StopManager(); }

  // A device that answers every request of the identification with this.
  CTestDevice& PlugAnswering(const std::string& name, const Sim::SimReply& reply) {
    CTestDevice& device = Plug(name);
    for (std::uint32_t code : {IOCTL_IDENTIFY, IOCTL_CONTROL_TRANSFER, IOCTL_MANUFACTURER_INDEX, IOCTL_PRODUCT_INDEX,
                               IOCTL_SERIAL_INDEX, IOCTL_INTERFACE_INDEX, IOCTL_INTERFACE_NUMBER})
      device.SetIoctlReply(code, reply);
    return device;
  }
};

} // namespace

TEST_F(HostileDeviceTest, DevicesThatHoldEveryRequestCostOneTimeLimitEachAndHoldNoSlot) {
  CTestDevice& first = PlugAnswering("a-mute", Sim::SimReply::Held());
  CTestDevice& second = PlugAnswering("b-mute", Sim::SimReply::Held());
  Plug("orla");
  m_manager->BuildDeviceList();
  EXPECT_EQ(m_managerListener.Get().arrivals, std::vector<int>{0});
  ASSERT_NE(m_manager->GetDeviceInfo(0), nullptr);
  EXPECT_EQ(m_manager->GetDeviceInfo(0)->GetProductName(), "Orla Tessa");
  EXPECT_EQ(m_manager->GetDeviceList().GetCount(), 3u); // the two are known, without a slot
  for (int s = 1; s < 8; ++s)
    EXPECT_FALSE(m_manager->HasDevice(s)) << s;

  // Each was given up at its first request, which ran out of time.
  for (const CTestDevice* device : {&first, &second}) {
    const auto log = device->GetRequestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ioctlCode, IOCTL_IDENTIFY);
  }
}

TEST_F(HostileDeviceTest, ADeviceThatRefusesEachRequestJustInTimeIsGivenUpAfterTheBudget) {
  constexpr std::uint32_t ReplyMs = 300; // within the time limit, but only just
  CTestDevice& slow = PlugAnswering("a-slow", Sim::SimReply::Stall().After(ReplyMs));
  Plug("orla");
  m_manager->BuildDeviceList();
  EXPECT_EQ(m_managerListener.Get().arrivals, std::vector<int>{0});
  EXPECT_FALSE(m_manager->HasDevice(1));
  // The whole identification may ask for about a second: a few requests, not the twenty-odd
  // of a full one.
  const std::size_t asked = slow.GetRequestLog().size();
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, static_cast<std::size_t>(IdentificationBudget.count() / ReplyMs + 1));
}

TEST_F(HostileDeviceTest, APacketSizeNoTransferCanCarryIsRefusedWhenThePortOpens) {
  struct Case {
    std::uint32_t reported;
    bool usable;
  } const cases[] = {
      {0, false},    {1, false},     {17, false},          {18, true},
      {49152, true}, {49153, false}, {0x80000000u, false}, {0xFFFFFFFFu, false},
  };
  CRecordingPortListener port(m_signal);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    Sim::SimDeviceIdentity identity = IdentityWithProduct(ProductInstrument);
    identity.maxPacketSize = c.reported;
    identity.serialNumber = std::to_string(m_devices.size());
    CTestDevice& device = Plug("size" + identity.serialNumber);
    device.SetIdentity(identity);
    m_manager->BuildDeviceList();
    // A device whose opening was refused is offered again in the same pass.
    const int s = SlotOf(m_devices.size() - 1);
    ASSERT_GE(s, 0);
    const CUSBDeviceInfo* info = m_manager->GetDeviceInfo(s);
    ASSERT_NE(info, nullptr);
    // Nothing downstream can size a buffer or a bit count from more than one bulk read.
    EXPECT_EQ(info->GetMaxPacketSize(), c.usable ? c.reported : 0u);
    if (c.usable) {
      EXPECT_NO_THROW(m_manager->OpenPort(s, &port, true));
      m_manager->ClosePort(s);
      continue;
    }
    try {
      m_manager->OpenPort(s, &port, true);
      ADD_FAILURE() << "opened";
    } catch (const XUSBException& error) {
      EXPECT_EQ(error.GetResult().code, USBResultCode::DeviceNotSupported);
      EXPECT_EQ(USBResultText(error.GetResult()), "Device not supported");
    }
    EXPECT_FALSE(m_manager->IsPortOpen(s));
    // Only the identification spoke to it, and it has let go.
    EXPECT_TRUE(Eventually([&] { return !device.IsHostConnected(); }));
  }
}

TEST_F(HostileDeviceTest, ReplugsWithNoGapEachEndWithTheInstrumentReopened) {
  StopManager();
  COpeningOwner owner(m_signal);
  CRecordingPortListener port(m_signal);
  owner.port = &port;
  m_manager = std::make_unique<CUSBMan>(&owner, 8);
  owner.manager = m_manager.get();
  m_manager->SetWakeHandler([this] { m_signal.Notify(); });

  CTestDevice& device = Plug("orla");
  m_manager->BuildDeviceList();
  ASSERT_TRUE(m_manager->IsPortOpen(0));
#ifdef _WIN32
  constexpr int Replugs = 20; // each costs about half a second under Wine
#else
  constexpr int Replugs = 100;
#endif
  for (int i = 1; i <= Replugs; ++i) {
    device.Unplug();
    ASSERT_TRUE(device.Plug());
    ASSERT_TRUE(RunUntil([&] {
      const ManagerEvents events = owner.Get();
      return events.arrivals.size() == static_cast<std::size_t>(i) + 1 &&
             events.removals.size() == static_cast<std::size_t>(i) && m_manager->IsPortOpen(0) &&
             device.IsHostConnected();
    })) << "replug "
        << i;
  }
  const ManagerEvents events = owner.Get();
  EXPECT_EQ(events.arrivals.size(), static_cast<std::size_t>(Replugs) + 1);
  EXPECT_EQ(events.removals.size(), static_cast<std::size_t>(Replugs));
  EXPECT_EQ(m_manager->GetDeviceInfo(0)->GetFirmwareVersion(), 112);

  // The connection is the new device's: a transfer goes there and comes back.
  const Bytes ping{1, 2, 3};
  m_manager->WriteAsync(0, ping.data(), ping.size(), 0);
  ASSERT_TRUE(RunUntil([&] {
    const PortEvents seen = port.Get();
    return !seen.reads.empty() && seen.reads.back().data == ping;
  }));
  m_manager->ClosePort(0);
  m_manager.reset(); // before the owner goes
}
