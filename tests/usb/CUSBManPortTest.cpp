// Port I/O through a real manager: its worker threads, a private bus and simulated devices.

#include "tests/support/USBManTestSupport.h"
#include "platform/SystemError.h"

#include <thread>

using namespace Ostra::USB;
using namespace USBManTest;

namespace {

Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

class PortTest : public ManagerTest {
protected:
  ~PortTest() override { StopManager(); }

  // Plugs one device, lists it into slot 0 and opens its port with reading.
  CTestDevice& OpenInstrument(std::uint16_t productId = ProductInstrument) {
    CTestDevice& device = Plug("orla", productId);
    m_manager->BuildDeviceList();
    EXPECT_TRUE(m_manager->HasDevice(0));
    m_manager->OpenPort(0, &m_port, true);
    return device;
  }

  void ExpectRaises(const std::function<void()>& call, USBResultCode code, std::uint32_t systemError) {
    try {
      call();
      ADD_FAILURE() << "no exception, expected code " << static_cast<std::int32_t>(code);
    } catch (const XUSBException& error) {
      EXPECT_EQ(error.GetResult().code, code);
      EXPECT_EQ(error.GetResult().systemError, systemError);
    }
  }

  // Returns once the completion thread has handled everything that came before: a write's
  // completion queues up behind them.
  void SyncWithCompletionThread() {
    m_echo.echo = false;
    const std::size_t before = m_port.Get().writes.size();
    static const Bytes marker{0x5A};
    m_manager->WriteAsync(0, marker.data(), marker.size(), 0);
    ASSERT_TRUE(WaitFor([&] { return m_port.Get().writes.size() == before + 1; }));
    m_echo.echo = true;
  }

  CRecordingPortListener m_port{m_signal};
};

} // namespace

TEST_F(PortTest, AReadReachesTheListenerAndTheNextIsIssuedOnlyByTheGuiThread) {
  CTestDevice& device = OpenInstrument();
  EXPECT_TRUE(m_manager->IsPortOpen(0));
  EXPECT_TRUE(m_manager->IsReadPending(0));

  const Bytes first = Pattern(300, 1);
  device.QueueBulkIn(first);
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 1; }));
  EXPECT_EQ(m_port.Get().reads[0].result.code, USBResultCode::Success);
  EXPECT_EQ(m_port.Get().reads[0].data, first);

  // The restart waits in the hidden window; until it runs no read is out. (The completion
  // thread handles the write after the read: by then the restart has been posted.)
  SyncWithCompletionThread();
  EXPECT_TRUE(m_manager->WaitForMessage(0));
  EXPECT_FALSE(m_manager->IsReadPending(0));
  const Bytes second = Pattern(BulkReadSize, 2); // a transfer that fills the whole buffer
  device.QueueBulkIn(second);
  ASSERT_TRUE(RunUntil([&] { return m_port.Get().reads.size() == 2; }));
  EXPECT_EQ(m_port.Get().reads[1].result.code, USBResultCode::Success);
  EXPECT_EQ(m_port.Get().reads[1].data, second);
  EXPECT_TRUE(m_port.Get().ioErrors.empty());
}

TEST_F(PortTest, AFailedReadGivesCode7AndIsNotReissued) {
  CTestDevice& device = OpenInstrument();
  device.QueueBulkIn(Bytes(BulkReadSize + 1, 0xAA)); // more than the read can take
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 1; }));
  const ReadRecord read = m_port.Get().reads[0];
  EXPECT_EQ(read.result.code, USBResultCode::ReadFailed);
  EXPECT_EQ(read.result.systemError, TestSupport::DeviceError::TransferTooLarge);
  EXPECT_TRUE(read.data.empty());

  // A write's completion comes after the read's on the same thread: by then a restart would
  // have been posted, and running it would leave a read out.
  SyncWithCompletionThread();
  m_manager->DispatchMessages();
  EXPECT_FALSE(m_manager->IsReadPending(0));
  EXPECT_EQ(m_port.Get().reads.size(), 1u);
  EXPECT_TRUE(m_manager->IsPortOpen(0));
}

TEST_F(PortTest, ASecondReadWhileOneIsOutRaises5AndLeavesTheFirstAlone) {
  CTestDevice& device = OpenInstrument();
  Bytes buffer(100);
  ExpectRaises([&] { m_manager->ReadAsync(0, buffer.data(), buffer.size()); }, USBResultCode::ReadAlreadyPending, 0);

  const Bytes transfer = Pattern(40, 4);
  device.QueueBulkIn(transfer);
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 1; }));
  EXPECT_EQ(m_port.Get().reads[0].data, transfer);
}

TEST_F(PortTest, AFailingRestartReachesTheOwnerAsAFailedRead) {
  CTestDevice& device = OpenInstrument();
  device.QueueBulkIn(Pattern(8, 5));
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 1; }));
  SyncWithCompletionThread();

  // Someone issued a read before the restart ran: the restart cannot start its own.
  Bytes buffer(BulkReadSize);
  m_manager->ReadAsync(0, buffer.data(), buffer.size());
  EXPECT_NO_THROW(RunUntil([&] { return m_port.Get().reads.size() == 2; }));

  const PortEvents events = m_port.Get();
  ASSERT_EQ(events.reads.size(), 2u);
  EXPECT_EQ(events.reads[1].result.code, USBResultCode::ReadAlreadyPending);
  EXPECT_TRUE(events.reads[1].data.empty());
  m_manager->ClosePort(0); // before the buffer of the read still out goes
}

TEST_F(PortTest, ASecondWriteReturnsOnlyAfterTheFirstHasBeenHandled) {
  OpenInstrument();
  m_echo.echo = false;
  m_echo.Shut();
  const Bytes first = Pattern(20, 6);
  const Bytes second = Pattern(30, 7);
  m_manager->WriteAsync(0, first.data(), first.size(), 101);

  std::thread release([&] {
    m_echo.WaitForReceived(1);
    m_echo.Open();
  });
  m_manager->WriteAsync(0, second.data(), second.size(), 102);
  const PortEvents atReturn = m_port.Get();
  release.join();

  ASSERT_GE(atReturn.writes.size(), 1u);
  EXPECT_EQ(atReturn.writes[0].result.code, USBResultCode::Success);
  EXPECT_EQ(atReturn.writes[0].length, first.size());
  EXPECT_EQ(atReturn.writes[0].context, 101u);

  ASSERT_TRUE(WaitFor([&] { return m_port.Get().writes.size() == 2; }));
  EXPECT_EQ(m_port.Get().writes[1].length, second.size());
  EXPECT_EQ(m_port.Get().writes[1].context, 102u);
}

TEST_F(PortTest, TheWaitForAWriteThatNeverCompletesIsBounded) {
  OpenInstrument();
  m_echo.echo = false;
  m_echo.Shut();
  m_manager->SetWriteWaitLimit(20);
  const Bytes data = Pattern(20, 8);
  m_manager->WriteAsync(0, data.data(), data.size(), 1);
  ASSERT_TRUE(m_echo.WaitForReceived(1));

  ExpectRaises([&] { m_manager->WriteAsync(0, data.data(), data.size(), 2); }, USBResultCode::WriteFailed,
               Platform::Error::Timeout);
  EXPECT_TRUE(m_manager->IsWritePending(0));

  m_echo.Open();
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().writes.size() == 1; }));
  m_manager->WriteAsync(0, data.data(), data.size(), 3);
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().writes.size() == 2; }));
  EXPECT_EQ(m_port.Get().writes[0].context, 1u);
  EXPECT_EQ(m_port.Get().writes[1].context, 3u);
}

TEST_F(PortTest, WriteSyncReturnsTheByteCountAndNoWriteDone) {
  OpenInstrument();
  m_echo.echo = false;
  const Bytes data = Pattern(777, 9);
  EXPECT_EQ(m_manager->WriteSync(0, data.data(), data.size()), data.size());

  // The next asynchronous write's completion is the first and only one.
  m_manager->WriteAsync(0, data.data(), 5, 55);
  ASSERT_TRUE(WaitFor([&] { return !m_port.Get().writes.empty(); }));
  ASSERT_EQ(m_port.Get().writes.size(), 1u);
  EXPECT_EQ(m_port.Get().writes[0].context, 55u);
  EXPECT_EQ(m_port.Get().writes[0].length, 5u);
}

TEST_F(PortTest, WritesToAPortThatIsNotOpenRaise8) {
  Plug("orla");
  m_manager->BuildDeviceList();
  const Bytes data = Pattern(4, 1);
  ExpectRaises([&] { m_manager->WriteAsync(0, data.data(), data.size(), 0); }, USBResultCode::WriteFailed,
               Platform::Error::InvalidParameter);
  ExpectRaises([&] { m_manager->WriteSync(0, data.data(), data.size()); }, USBResultCode::WriteFailed,
               Platform::Error::InvalidParameter);
  EXPECT_FALSE(m_manager->IsWritePending(0));
}

TEST_F(PortTest, CompletionsAfterClosingReachNoListener) {
  OpenInstrument();
  m_echo.Shut();
  const Bytes data = Pattern(64, 10);
  m_manager->WriteAsync(0, data.data(), data.size(), 1); // held at the device
  ASSERT_TRUE(m_echo.WaitForReceived(1));
  ASSERT_TRUE(m_manager->IsReadPending(0));

  m_manager->ClosePort(0); // cancels both
  EXPECT_FALSE(m_manager->IsPortOpen(0));
  EXPECT_NO_THROW(m_manager->ClosePort(0)); // nothing left to do
  m_echo.Open();

  // Reopened with another owner: once its own write has come back, whatever the first opening
  // left behind has been through the completion thread.
  CRecordingPortListener second(m_signal);
  m_manager->OpenPort(0, &second, true);
  m_manager->WriteAsync(0, data.data(), data.size(), 2);
  ASSERT_TRUE(RunUntil([&] { return !second.Get().writes.empty() && !second.Get().reads.empty(); }));

  const PortEvents first = m_port.Get();
  EXPECT_TRUE(first.reads.empty());
  EXPECT_TRUE(first.writes.empty());
  EXPECT_TRUE(first.ioErrors.empty());
  ASSERT_EQ(second.Get().writes.size(), 1u);
  EXPECT_EQ(second.Get().writes[0].context, 2u);
  EXPECT_EQ(second.Get().reads[0].data, data);
  // The write held at the device may still come back as a second read: the port must not
  // outlive its owner.
  m_manager->ClosePort(0);
}

TEST_F(PortTest, ARestartLeftFromAClosedOpeningDoesNothing) {
  CTestDevice& device = OpenInstrument();
  device.QueueBulkIn(Pattern(8, 11));
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 1; }));
  m_manager->ClosePort(0);                      // returns once the completion has been handled: the restart waits
  EXPECT_GE(m_manager->DispatchMessages(), 1u); // device-change notices may come too
  EXPECT_FALSE(m_manager->IsReadPending(0));

  // Nor does it disturb a new opening whose own read is already out.
  m_manager->OpenPort(0, &m_port, true);
  device.QueueBulkIn(Pattern(8, 12));
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 2; }));
  m_manager->ClosePort(0);
  m_manager->OpenPort(0, &m_port, true);
  EXPECT_GE(m_manager->DispatchMessages(), 1u); // device-change notices may come too
  EXPECT_EQ(m_port.Get().reads.size(), 2u);
  EXPECT_TRUE(m_manager->IsReadPending(0));

  const Bytes third = Pattern(8, 13);
  device.QueueBulkIn(third);
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().reads.size() == 3; }));
  EXPECT_EQ(m_port.Get().reads[2].result.code, USBResultCode::Success);
  EXPECT_EQ(m_port.Get().reads[2].data, third);
}

TEST_F(PortTest, AForeignCompletionGives11) {
  OpenInstrument();
  Platform::Overlapped foreign;
  m_manager->DispatchCompletion(0, &foreign);
  ASSERT_EQ(m_port.Get().ioErrors.size(), 1u);
  EXPECT_EQ(m_port.Get().ioErrors[0].code, USBResultCode::NoMatchingOverlapped);
  EXPECT_EQ(m_port.Get().ioErrors[0].systemError, 0u);

  // A closed port hears of nothing, and a key that names no slot is dropped.
  m_manager->ClosePort(0);
  m_manager->DispatchCompletion(0, &foreign);
  m_manager->DispatchCompletion(0x7F, &foreign);
  EXPECT_EQ(m_port.Get().ioErrors.size(), 1u);
}

TEST_F(PortTest, OpeningDiscardsAtMost1024WaitingReports) {
  CTestDevice& device = Plug("orla", ProductWithEvents);
  m_manager->BuildDeviceList();
  constexpr int Waiting = CUSBMan::MaxDiscardedReports + 6;
  for (int i = 0; i < Waiting; ++i) {
    std::array<std::uint8_t, 16> report{};
    report[0] = static_cast<std::uint8_t>(i >> 8);
    report[1] = static_cast<std::uint8_t>(i);
    device.QueueInterruptReport(report);
  }
  device.ClearRequestLog();
  m_manager->OpenPort(0, &m_port, true);

  const auto log = device.GetRequestLog();
  int readsBeforeRegistering = 0;
  bool registered = false;
  for (const auto& record : log) {
    if (record.ioctlCode == IOCTL_REGISTER_EVENT) {
      registered = true;
      break;
    }
    readsBeforeRegistering += record.ioctlCode == IOCTL_READ_INTERRUPT;
  }
  EXPECT_TRUE(registered);
  EXPECT_EQ(readsBeforeRegistering, CUSBMan::MaxDiscardedReports);

  // The rest are announced once the event is registered and reach the owner in order.
  ASSERT_TRUE(WaitFor([&] { return m_port.Get().interrupts.size() == 6; }));
  const PortEvents events = m_port.Get();
  for (int i = 0; i < 6; ++i) {
    const int number = CUSBMan::MaxDiscardedReports + i;
    EXPECT_EQ(events.interrupts[i].result.code, USBResultCode::Success);
    ASSERT_EQ(events.interrupts[i].data.size(), InterruptReportSize);
    EXPECT_EQ(events.interrupts[i].data[0], static_cast<std::uint8_t>(number >> 8));
    EXPECT_EQ(events.interrupts[i].data[1], static_cast<std::uint8_t>(number));
  }
}

TEST_F(PortTest, AnEventOnSlot3DrainsSlot3Only) {
  for (const char* name : {"a", "b", "c", "d"})
    Plug(name, ProductWithEvents);
  m_manager->BuildDeviceList();
  std::vector<std::unique_ptr<CRecordingPortListener>> ports;
  for (int s = 0; s < 4; ++s) {
    ports.push_back(std::make_unique<CRecordingPortListener>(m_signal));
    m_manager->OpenPort(s, ports.back().get(), true);
  }
  // Every opening is followed by one drain from the listener thread, which must not count below.
  for (auto& device : m_devices) {
    ASSERT_TRUE(Eventually([&] { return CountRequests(*device, IOCTL_READ_INTERRUPT) >= 2; }));
    device->ClearRequestLog();
  }

  std::array<std::uint8_t, 16> report{};
  report.fill(0x33);
  DeviceInSlot(3).QueueInterruptReport(report);
  ASSERT_TRUE(WaitFor([&] { return ports[3]->Get().interrupts.size() == 1; }));
  EXPECT_EQ(ports[3]->Get().interrupts[0].data, Bytes(report.begin(), report.end()));
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(CountRequests(DeviceInSlot(s), IOCTL_READ_INTERRUPT), 0) << s;
    EXPECT_TRUE(ports[static_cast<std::size_t>(s)]->Get().interrupts.empty()) << s;
  }
  for (int s = 0; s < 4; ++s)
    m_manager->ClosePort(s);
}

TEST_F(PortTest, AFailedInterruptReadReachesTheOwner) {
  CTestDevice& device = OpenInstrument(ProductWithEvents);
  device.SetIoctlReply(IOCTL_READ_INTERRUPT, Sim::SimReply::Stall());
  device.QueueInterruptReport({});
  // The drain that follows every opening may meet the stall as well as the report's own drain.
  ASSERT_TRUE(WaitFor([&] { return !m_port.Get().interrupts.empty(); }));
  for (const ReadRecord& interrupt : m_port.Get().interrupts) {
    EXPECT_EQ(interrupt.result.code, USBResultCode::InterruptReadFailed);
    EXPECT_EQ(interrupt.result.systemError, TestSupport::DeviceError::Stall);
    EXPECT_TRUE(interrupt.data.empty());
  }
}

namespace {

struct OpenFailure {
  const char* name;
  std::uint16_t productId;
  std::function<void(CTestDevice&, Platform::DeviceHandle&)> arrange;
  USBResultCode code;
  std::uint32_t systemError;
};

} // namespace

TEST_F(PortTest, AFailedOpeningRaisesAndLeavesNothingOpen) {
  const OpenFailure cases[] = {
#ifndef _WIN32 // Wine hands out a second handle to a held device (see the stand-in's own test)
      {"held by another program", ProductInstrument,
       [](CTestDevice& device, Platform::DeviceHandle& other) {
         other = Platform::OpenDevice(device.GetPath(), Platform::OpenMode::Plain);
       },
       USBResultCode::AlreadyOpened, 0},
#endif
      {"unplugged after listing", ProductInstrument,
       [](CTestDevice& device, Platform::DeviceHandle&) { device.Unplug(); }, USBResultCode::OpenFailed,
       TestSupport::DeviceError::Unplugged},
      {"interrupt read stalls", ProductWithEvents,
       [](CTestDevice& device, Platform::DeviceHandle&) {
         device.SetIoctlReply(IOCTL_READ_INTERRUPT, Sim::SimReply::Stall());
       },
       USBResultCode::InterruptReadFailed, TestSupport::DeviceError::Stall},
      {"event refused", ProductWithEvents,
       [](CTestDevice& device, Platform::DeviceHandle&) {
         device.SetIoctlReply(IOCTL_REGISTER_EVENT, Sim::SimReply::Stall());
       },
       USBResultCode::RegisterEventFailed, TestSupport::DeviceError::Stall},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(c.name);
    CTestDevice& device = Plug(std::string("dev") + std::to_string(m_devices.size()), c.productId);
    m_manager->BuildDeviceList();
    const int s = m_managerListener.Get().arrivals.back();
    Platform::DeviceHandle other = Platform::InvalidDevice;
    c.arrange(device, other);

    ExpectRaises([&] { m_manager->OpenPort(s, &m_port, true); }, c.code, c.systemError);
    EXPECT_FALSE(m_manager->IsPortOpen(s));
    EXPECT_FALSE(m_manager->IsReadPending(s));

    if (other != Platform::InvalidDevice)
      Platform::CloseDevice(other);
    if (!device.IsPlugged())
      continue;
    // The failed opening let go of the device: it opens now.
    device.ClearReplies();
    EXPECT_NO_THROW(m_manager->OpenPort(s, &m_port, true));
    EXPECT_TRUE(m_manager->IsPortOpen(s));
    m_manager->ClosePort(s);
  }
  EXPECT_TRUE(m_port.Get().reads.empty());
}
