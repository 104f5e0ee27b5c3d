// The Windows platform and the USB manager against the stand-in driver under Wine: simulated
// instruments on the stand-in bus, reached through the real SetupAPI listing, CreateFileA,
// DeviceIoControl, overlapped reads and writes on the completion port, the registered event and
// the hidden window's device-change notices. The test thread plays the GUI thread.

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "platform/MessageWindow.h"
#include "platform/windows/SystemHeaders.h"
#include "tests/sim/SimPackets.h"
#include "tests/windows/standin/host/CStandInDevice.h"
#include "tests/windows/standin/host/CStandInHost.h"
#include "usb/CUSBMan.h"
#include "usb/CUSBManListener.h"
#include "usb/CUSBPortListener.h"
#include "usb/USBDriverInterface.h"
#include "usb/USBInterfaceClass.h"
#include "usb/USBResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Ostra::USB::USBResult;
using SimTest::Bytes;
using SimTest::kCtrl;
using SimTest::MakePacket;

constexpr std::chrono::seconds WaitLimit{30}; // reached only when a test fails

// CtrlGetOsVersion and the default instrument's answer (OS 110, build 201), written out.
const Bytes GetOsVersion = MakePacket(kCtrl, 6, {0x00});
const Bytes OsVersionReply = MakePacket(kCtrl, 7, {0x00, 0x00, 0x6E, 0x00, 0xC9});

StandIn::CStandInHost& Host() { return StandIn::SharedHost(); }

// Everything the manager and a port report, under one lock: worker threads record, the test
// thread reads.
class CRecorder : public Ostra::USB::CUSBManListener, public Ostra::USB::CUSBPortListener {
public:
  std::vector<int> arrivals, removals;
  std::vector<USBResult> managerErrors, ioErrors, writes;
  std::vector<Bytes> reads, interrupts;
  std::vector<USBResult> readResults;
  int gone = 0;

  template <typename F>
  void Record(F change) {
    std::lock_guard<std::mutex> lock(mutex);
    change();
  }

  void OnDeviceArrival(int slot) override {
    Record([&] { arrivals.push_back(slot); });
  }
  void OnDeviceRemoval(int slot) override {
    Record([&] { removals.push_back(slot); });
  }
  void OnManagerError(const USBResult& result) override {
    Record([&] { managerErrors.push_back(result); });
  }
  void OnInterruptData(const USBResult&, const std::uint8_t* data, std::size_t length) override {
    Record([&] { interrupts.emplace_back(data, data + length); });
  }
  void OnReadDone(const USBResult& result, const std::uint8_t* data, std::size_t length) override {
    Record([&] {
      readResults.push_back(result);
      reads.emplace_back(data, data + length);
    });
  }
  void OnWriteDone(const USBResult& result, std::size_t, std::uintptr_t) override {
    Record([&] { writes.push_back(result); });
  }
  void OnIOError(const USBResult& result) override {
    Record([&] { ioErrors.push_back(result); });
  }
  void OnDeviceGone() override {
    Record([&] { ++gone; });
  }

  std::mutex mutex;
};

class StandInTest : public ::testing::Test {
protected:
  StandInTest() {
    Host();
    m_manager = std::make_unique<Ostra::USB::CUSBMan>(&m_recorder, 8);
    m_manager->SetWakeHandler([] {}); // the test dispatches on its own
    m_manager->BuildDeviceList();
  }
  ~StandInTest() override {
    m_manager.reset();
    for (int instrument : m_plugged)
      Host().Unplug(instrument);
  }

  int Plug(StandIn::DeviceOptions device = {}, Sim::SimInstrumentConfig config = {}) {
    config.rebootDelayMs = 100;
    m_plugged.push_back(Host().Plug(config, {}, device));
    return m_plugged.back();
  }

  // Runs the hidden window's messages as the GUI thread would until done() holds. The device
  // notices are sent to the window, so the wait must be one that takes messages in; what the
  // worker threads report is looked at again at least every few milliseconds.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    for (;;) {
      m_manager->DispatchMessages();
      {
        std::lock_guard<std::mutex> lock(m_recorder.mutex);
        if (done())
          return true;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      m_manager->WaitForMessage(5);
    }
  }

  // Plugs an instrument in and waits for the manager to give it a slot.
  int PlugAndArrive(StandIn::DeviceOptions device = {}, Sim::SimInstrumentConfig config = {}) {
    const std::size_t before = m_recorder.arrivals.size();
    Plug(device, config);
    EXPECT_TRUE(RunUntil([&] { return m_recorder.arrivals.size() > before; }));
    return m_recorder.arrivals.empty() ? -1 : m_recorder.arrivals.back();
  }

  // Opens the instrument's port and sends CtrlReboot into update mode; returns it as identified
  // afresh once it has left and come back, or null.
  const Ostra::USB::CUSBDeviceInfo* RebootIntoUpdateMode(int slot) {
    m_manager->OpenPort(slot, &m_recorder, true);
    const Bytes rebootToUpdateMode = MakePacket(kCtrl, 4, {0x04});
    m_manager->WriteAsync(slot, rebootToUpdateMode.data(), rebootToUpdateMode.size(), 1);
    const Ostra::USB::CUSBDeviceInfo* info = nullptr;
    const bool back = RunUntil([&] {
      info = m_recorder.arrivals.size() < 2 ? nullptr : m_manager->GetDeviceInfo(m_recorder.arrivals.back());
      return m_recorder.removals.size() == 1 && info && info->GetFirmwareKind() == 4;
    });
    return back ? info : nullptr;
  }

  CRecorder m_recorder;
  std::unique_ptr<Ostra::USB::CUSBMan> m_manager;
  std::vector<int> m_plugged;
};

TEST_F(StandInTest, AnInstrumentArrivesIdentifiedAndLeavesWhenUnplugged) {
  const int slot = PlugAndArrive();
  ASSERT_GE(slot, 0);
  const Ostra::USB::CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetProductId(), 4u);
  EXPECT_EQ(info->GetInterfaceKind(), 0u);
  EXPECT_EQ(info->GetFirmwareVersion(), 110);
  EXPECT_EQ(info->GetFirmwareBuild(), 201);
  EXPECT_EQ(info->GetFirmwareKind(), 0);
  EXPECT_EQ(info->GetMaxPacketSize(), 512u);
  EXPECT_EQ(info->GetProductName(), "Orla Tessa");
  EXPECT_EQ(info->GetManufacturer(), "Morvik AB");
  EXPECT_EQ(info->GetSerialNumber(), "OT-000001");
  EXPECT_EQ(info->GetInterfaceName(), "Control");
  EXPECT_EQ(info->GetInterfaceDescription(), "Orla Tessa main interface");

  Host().Unplug(m_plugged.back());
  ASSERT_TRUE(RunUntil([&] { return m_recorder.removals.size() == 1; }));
  EXPECT_EQ(m_recorder.removals[0], slot);
  EXPECT_EQ(m_manager->GetDeviceInfo(slot), nullptr);
  EXPECT_TRUE(m_recorder.managerErrors.empty());
}

TEST_F(StandInTest, ADeviceThatAnswersNothingKeepsTheDefaultsOfItsClass) {
  for (const auto& row : Ostra::USB::USBInterfaceClasses) {
    StandIn::DeviceOptions device;
    device.interfaceClass = row.guid;
    device.identifies = false;
    const int slot = PlugAndArrive(device);
    ASSERT_GE(slot, 0) << row.defaultProductName;
    const Ostra::USB::CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetProductId(), row.defaultProductId);
    EXPECT_EQ(info->GetProductName(), row.defaultProductName);
    EXPECT_EQ(info->GetInterfaceName(), row.defaultInterfaceName);
    EXPECT_EQ(info->GetInterfaceKind(), 0xFFFFu);
    EXPECT_EQ(info->GetFirmwareVersion(), 0xFFFF);
    EXPECT_EQ(info->GetMaxPacketSize(), 0u);
    EXPECT_EQ(info->GetSerialNumber(), "(unknown)");
  }
}

TEST_F(StandInTest, APortWritesAPacketAndReadsTheInstrumentsAnswer) {
  const int slot = PlugAndArrive();
  ASSERT_GE(slot, 0);
  m_manager->OpenPort(slot, &m_recorder, true);
  m_manager->WriteAsync(slot, GetOsVersion.data(), GetOsVersion.size(), 7);
  ASSERT_TRUE(RunUntil([&] { return !m_recorder.reads.empty() && !m_recorder.writes.empty(); }));
  EXPECT_EQ(m_recorder.writes[0].code, Ostra::USB::USBResultCode::Success);
  EXPECT_EQ(m_recorder.readResults[0].code, Ostra::USB::USBResultCode::Success);
  EXPECT_EQ(m_recorder.reads[0], OsVersionReply);
  EXPECT_TRUE(m_recorder.ioErrors.empty());
  m_manager->ClosePort(slot);
}

TEST_F(StandInTest, InterruptReportsAreAnnouncedThroughTheEventAndDrained) {
  StandIn::DeviceOptions device;
  device.productId = 3; // a product of the generic class with events; the instrument has none
  const int slot = PlugAndArrive(device);
  ASSERT_GE(slot, 0);
  Host().QueueInterruptReport(m_plugged.back(), {0xAA}); // waiting before the opening: discarded
  m_manager->OpenPort(slot, &m_recorder, false);
  const std::array<std::uint8_t, 16> first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::array<std::uint8_t, 16> second{0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F};
  Host().QueueInterruptReport(m_plugged.back(), first);
  Host().QueueInterruptReport(m_plugged.back(), second);
  ASSERT_TRUE(RunUntil([&] { return m_recorder.interrupts.size() >= 2; }));
  EXPECT_EQ(m_recorder.interrupts[0], Bytes(first.begin(), first.end()));
  EXPECT_EQ(m_recorder.interrupts[1], Bytes(second.begin(), second.end()));
  const std::array<std::uint8_t, 16> third{3};
  Host().QueueInterruptReport(m_plugged.back(), third); // the event is set again once drained
  ASSERT_TRUE(RunUntil([&] { return m_recorder.interrupts.size() >= 3; }));
  EXPECT_EQ(m_recorder.interrupts[2], Bytes(third.begin(), third.end()));
  EXPECT_EQ(m_recorder.interrupts.size(), 3u);
  m_manager->ClosePort(slot);
}

// Wine 8 hands out the handle of an opening before the driver has answered it, so the stand-in
// cannot refuse the opening itself as the maker's driver does: it refuses every request of an
// opening that found the device held, with the same error.
TEST_F(StandInTest, ASecondOpeningIsRefusedAsHeldByAnotherProgram) {
  ASSERT_GE(PlugAndArrive(), 0);
  auto list = Platform::DeviceInterfaceList::Open(Ostra::USB::GUID_USB_GENERIC);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 1u);
  std::string path;
  ASSERT_TRUE(list->GetMember(0, path));
  Platform::DeviceHandle held = Platform::OpenDevice(path, Platform::OpenMode::Plain);
  ASSERT_NE(held, Platform::InvalidDevice) << Platform::GetLastError();

  std::uint8_t index = 0;
  std::size_t returned = 0;
  Platform::DeviceHandle second = Platform::OpenDevice(path, Platform::OpenMode::Plain);
  if (second != Platform::InvalidDevice) {
    EXPECT_FALSE(Platform::DeviceIoControl(second, Ostra::USB::IOCTL_PRODUCT_INDEX, nullptr, 0, &index, 1, &returned));
    Platform::CloseDevice(second);
  }
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::AccessDenied);
  EXPECT_TRUE(Platform::DeviceIoControl(held, Ostra::USB::IOCTL_PRODUCT_INDEX, nullptr, 0, &index, 1, &returned))
      << "the holder is served all the while";
  Platform::CloseDevice(held);

  Platform::DeviceHandle again = Platform::OpenDevice(path, Platform::OpenMode::Plain);
  ASSERT_NE(again, Platform::InvalidDevice);
  EXPECT_TRUE(Platform::DeviceIoControl(again, Ostra::USB::IOCTL_PRODUCT_INDEX, nullptr, 0, &index, 1, &returned))
      << "free again once closed";
  Platform::CloseDevice(again);
}

// A read the instrument never answers stays pending until it is cancelled or its handle closed.
TEST_F(StandInTest, CancellingOrClosingEndsAnOutstandingReadAsAborted) {
  ASSERT_GE(PlugAndArrive(), 0);
  auto list = Platform::DeviceInterfaceList::Open(Ostra::USB::GUID_USB_GENERIC);
  ASSERT_NE(list, nullptr);
  std::string path;
  ASSERT_TRUE(list->GetMember(0, path));
  Platform::CompletionQueueHandle queue = Platform::CreateCompletionQueue();
  ASSERT_NE(queue, Platform::InvalidCompletionQueue);
  for (bool close : {false, true}) {
    Platform::DeviceHandle device = Platform::OpenDevice(path, Platform::OpenMode::Overlapped);
    ASSERT_NE(device, Platform::InvalidDevice) << Platform::GetLastError();
    ASSERT_TRUE(Platform::BindToCompletionQueue(queue, device, 5));
    std::vector<std::uint8_t> buffer(Ostra::USB::BulkReadSize);
    Platform::Overlapped read;
    read.Reset();
    std::size_t transferred = 0;
    EXPECT_FALSE(Platform::ReadDevice(device, buffer.data(), buffer.size(), &read, &transferred));
    EXPECT_EQ(Platform::GetLastError(), Platform::Error::IoPending);
    Platform::CompletionPacket packet;
    EXPECT_FALSE(Platform::WaitForCompletion(queue, packet, 200));
    EXPECT_EQ(packet.overlapped, nullptr) << "the read ended unanswered";
    if (close)
      Platform::CloseDevice(device);
    else
      ASSERT_TRUE(Platform::CancelIo(device));
    EXPECT_FALSE(Platform::WaitForCompletion(queue, packet, 30000));
    EXPECT_EQ(packet.overlapped, &read);
    EXPECT_EQ(Platform::GetLastError(), Platform::Error::OperationAborted) << (close ? "closed" : "cancelled");
    EXPECT_EQ(packet.transferred, 0u);
    if (!close)
      Platform::CloseDevice(device);
  }
  Platform::CloseCompletionQueue(queue);
}

// The path of the one device of the generic class.
std::string OnlyGenericPath() {
  auto list = Platform::DeviceInterfaceList::Open(Ostra::USB::GUID_USB_GENERIC);
  std::string path;
  if (list == nullptr || list->GetCount() != 1 || !list->GetMember(0, path))
    ADD_FAILURE() << "not one instrument listed";
  return path;
}

// A control request the device never answers is given up after the bus's time limit and
// withdrawn: the caller gets Error::Timeout, and the handle serves the next request.
TEST_F(StandInTest, AControlRequestNeverAnsweredTimesOutAndTheHandleGoesOn) {
  StandIn::DeviceOptions device;
  device.unansweredControlCode = Ostra::USB::IOCTL_PRODUCT_INDEX;
  Plug(device); // the manager is not pumped: it leaves the device alone meanwhile
  for (auto mode : {Platform::OpenMode::Plain, Platform::OpenMode::Overlapped}) {
    Platform::DeviceHandle handle = Platform::OpenDevice(OnlyGenericPath(), mode);
    ASSERT_NE(handle, Platform::InvalidDevice) << Platform::GetLastError();
    std::uint8_t index = 0xEE;
    std::size_t returned = 7;
    EXPECT_FALSE(Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_PRODUCT_INDEX, nullptr, 0, &index, 1, &returned));
    EXPECT_EQ(Platform::GetLastError(), Platform::Error::Timeout);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(index, 0xEE) << "nothing written after giving up";
    EXPECT_TRUE(
        Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_MANUFACTURER_INDEX, nullptr, 0, &index, 1, &returned));
    EXPECT_EQ(returned, 1u);
    Platform::CloseDevice(handle);
  }
}

// A device that never answers its identification's first request holds no slot, and the pass
// does not hang on it: an instrument plugged in after it arrives.
TEST_F(StandInTest, ADeviceThatNeverAnswersItsIdentificationDoesNotHoldTheGuiThread) {
  StandIn::DeviceOptions mute;
  mute.unansweredControlCode = Ostra::USB::IOCTL_IDENTIFY;
  Plug(mute);
  const int slot = PlugAndArrive();
  ASSERT_GE(slot, 0);
  EXPECT_EQ(m_recorder.arrivals.size(), 1u) << "only the instrument that answered";
  const Ostra::USB::CUSBDeviceInfo* info = m_manager->GetDeviceInfo(slot);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetSerialNumber(), "OT-000001");
}

// A driver that does not end a read even when it is cancelled or its handle closed: closing
// gives up waiting after a bounded time, the handle is gone all the same, and the read's
// bookkeeping stays alive for the driver, whose late completion reaches nobody.
TEST_F(StandInTest, AReadThatNeverEndsOnCancelIsLeftToTheDriverWhenClosing) {
  StandIn::DeviceOptions device;
  device.readsIgnoreCancel = true;
  ASSERT_GE(PlugAndArrive(device), 0);
  Platform::CompletionQueueHandle queue = Platform::CreateCompletionQueue();
  ASSERT_NE(queue, Platform::InvalidCompletionQueue);
  Platform::DeviceHandle handle = Platform::OpenDevice(OnlyGenericPath(), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice) << Platform::GetLastError();
  ASSERT_TRUE(Platform::BindToCompletionQueue(queue, handle, 5));
  auto* buffer = new std::uint8_t[Ostra::USB::BulkReadSize]; // the driver's for good: never freed
  Platform::Overlapped read;
  read.Reset();
  EXPECT_FALSE(Platform::ReadDevice(handle, buffer, Ostra::USB::BulkReadSize, &read, nullptr));
  ASSERT_EQ(Platform::GetLastError(), Platform::Error::IoPending);

  EXPECT_FALSE(Platform::CancelIo(handle));
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::Timeout);
  EXPECT_FALSE(Platform::CloseDevice(handle));
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::Timeout);
  EXPECT_TRUE(read.IsPending());
  read.Reset(); // the running operation's state is parked; this one is fresh
  EXPECT_FALSE(read.IsPending());

  // Unplugged, the driver ends the read at last: its completion is nobody's.
  Host().Unplug(m_plugged.back());
  m_plugged.pop_back();
  Platform::CompletionPacket packet;
  EXPECT_FALSE(Platform::WaitForCompletion(queue, packet, 1000));
  EXPECT_EQ(packet.overlapped, nullptr);
  Platform::CloseCompletionQueue(queue);
}

// The same through the manager: ClosePort returns, and the port reads as closed although the
// platform reported that its read did not end.
TEST_F(StandInTest, APortWhoseReadNeverEndsIsClosedAllTheSame) {
  StandIn::DeviceOptions device;
  device.readsIgnoreCancel = true;
  const int slot = PlugAndArrive(device);
  ASSERT_GE(slot, 0);
  m_manager->OpenPort(slot, &m_recorder, true);
  ASSERT_TRUE(m_manager->IsReadPending(slot));
  m_manager->ClosePort(slot);
  EXPECT_FALSE(m_manager->IsPortOpen(slot));
  EXPECT_NO_THROW(m_manager->ClosePort(slot)) << "nothing left to close";
  // Its late end, when unplugged, reaches no listener; the removal takes the slot.
  Host().Unplug(m_plugged.back());
  m_plugged.pop_back();
  ASSERT_TRUE(RunUntil([&] { return m_recorder.removals.size() == 1; }));
  EXPECT_TRUE(m_recorder.readResults.empty());
  EXPECT_TRUE(m_recorder.ioErrors.empty());
  EXPECT_FALSE(m_manager->HasDevice(slot));
}

// The hidden window hears of the driver's classes only: a device of another class costs the GUI
// thread no listing. Its notice would come before the instrument's plugged in after it.
TEST_F(StandInTest, ADeviceOfAnotherClassCostsNoListing) {
  StandIn::DeviceOptions other;
  other.interfaceClass = Platform::Guid{0x3d1f7e2a, 0x55c1, 0x4b7e, {0x8a, 0x10, 0x2f, 0x6c, 0x9e, 0x41, 0x07, 0xb3}};
  const std::uint64_t before = Platform::DeviceInterfaceList::GetListingCount();
  Plug(other);
  ASSERT_GE(PlugAndArrive(), 0);
  EXPECT_EQ(Platform::DeviceInterfaceList::GetListingCount() - before, Ostra::USB::USBInterfaceClassCount)
      << "one pass, for the instrument";
  EXPECT_EQ(m_recorder.arrivals.size(), 1u);
}

TEST_F(StandInTest, TheInstrumentsRebootLeavesTheBusAndComesBackInUpdateMode) {
  const int slot = PlugAndArrive();
  ASSERT_GE(slot, 0);
  const Ostra::USB::CUSBDeviceInfo* info = RebootIntoUpdateMode(slot);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetFirmwareKind(), 4) << "update mode";
  EXPECT_EQ(info->GetFirmwareVersion(), 105) << "the boot firmware";
  EXPECT_EQ(info->GetFirmwareBuild(), 12);
}

// A real instrument comes back from its reboot under the device path it had: the manager sees a
// new plugging-in all the same, since the port's old handle fails.
TEST_F(StandInTest, TheInstrumentsRebootUnderItsOldPathIsANewArrival) {
  StandIn::DeviceOptions device;
  device.returnsUnderItsPath = true;
  const int slot = PlugAndArrive(device);
  ASSERT_GE(slot, 0);
  const std::string before = OnlyGenericPath();
  ASSERT_NE(RebootIntoUpdateMode(slot), nullptr);
  EXPECT_EQ(OnlyGenericPath(), before);
  EXPECT_EQ(m_recorder.gone, 1) << "the port's owner heard that its device left";
  // The new one's port opens and speaks.
  const int again = m_recorder.arrivals.back();
  m_manager->OpenPort(again, &m_recorder, true);
  m_manager->WriteAsync(again, GetOsVersion.data(), GetOsVersion.size(), 2);
  ASSERT_TRUE(RunUntil([&] { return m_recorder.writes.size() >= 2; }));
  EXPECT_EQ(m_recorder.writes.back().code, Ostra::USB::USBResultCode::Success);
}

} // namespace
