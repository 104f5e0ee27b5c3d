// The platform's libusb source against USB devices emulated by umockdev: which devices are listed
// and opened, the driver interface's requests, the bulk pipes with the completion queue, interrupt
// reports, refusals, and what hostile descriptors do.

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/MessageWindow.h"
#include "platform/SystemError.h"
#include "platform/libusb/LibUsbSource.h"
#include "tests/libusb/UsbTestEnvironment.h"
#include "tests/libusb/emu/CEmulatedUsbDevice.h"
#include "usb/USBDeviceIdentity.h"
#include "usb/USBDriverInterface.h"
#include "usb/USBInterfaceClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>

namespace {

using namespace UsbEmu;
using Ostra::USB::USBDeviceInfoValues;

// At namespace scope its constructor runs during static initialisation, ahead of the tests' SetUp
// and bodies. The tests never mention it by name: whatever it does, it does by being constructed
// and destroyed.
const RunInWrapper g_wrapper;

// Each test plugs its devices at sockets of its own on bus 1: the libusb context outlives tests.
int NextPort() {
  // Counts up from 1 for the whole process and hands no number out twice. A test that wants a
  // device back on the same socket has to keep the number in its own spec instead of asking here
  // again.
  static int port = 0;
  return ++port;
}

// The same text the platform source lists a device under, since the tests look it up with Find. On
// bus 1, port 3, interface 0 it reads "usb:1-3:0". The interface number is the one in the
// descriptor, so a spec with another number than 0 must pass it here.
std::string PathOf(const CEmulatedUsbDevice& device, int interfaceNumber = 0) {
  return "usb:" + device.GetSysfsName() + ":" + std::to_string(interfaceNumber);
}

// Devices plugged through the helpers stay in the fixture until the test is over, while the libusb
// state, the zero-length-packet setting and the last error are shared by the whole process. A test
// that changes a process-wide setting therefore has to put it back itself.
class LibUsbPlatformTest : public ::testing::Test {
protected:
  // Before anything starts libusb: a context made earlier sees nothing of the test bed.
  void SetUp() override { Testbed(); }
  // The spec is a copy and its port is overwritten, so a port set by the caller has no effect.
  // Tests that choose the socket, or must prepare the device before it is plugged, construct
  // CEmulatedUsbDevice themselves. The call does not wait for the device to be listed.
  CEmulatedUsbDevice& Plug(EmulatedDeviceSpec spec = {}) {
    spec.port = NextPort();
    m_devices.push_back(std::make_unique<CEmulatedUsbDevice>(Testbed(), spec));
    CEmulatedUsbDevice& device = *m_devices.back();
    device.Plug();
    return device;
  }
  // Plugs a device of the maker and waits until it is listed.
  CEmulatedUsbDevice& PlugListed(EmulatedDeviceSpec spec = {}) {
    CEmulatedUsbDevice& device = Plug(spec);
    // An EXPECT, so a device that never appears is reported and still returned, and the test goes
    // on. The path is that of interface 0: a spec with another interface number would never be
    // found here and needs Plug with a wait of its own.
    EXPECT_TRUE(Eventually([&] { return IsListed(PathOf(device)); })) << PathOf(device);
    return device;
  }
  static USBDeviceInfoValues Query(const std::string& path, bool* ok = nullptr) {
    // Starts from the defaults of the first interface class, and QueryDevice writes what it learns
    // over them. A field the device gave no answer for is thus recognisable in the result by its
    // default value.
    USBDeviceInfoValues values = USBDeviceInfoValues::Defaults(Ostra::USB::USBInterfaceClasses[0]);
    const bool identified = Ostra::USB::QueryDevice(path, values);
    if (ok)
      *ok = identified;
    return values;
  }

  // Held by pointer so that the references returned by Plug, and those captured in bulk handlers,
  // stay valid when the vector grows during a test.
  std::vector<std::unique_ptr<CEmulatedUsbDevice>> m_devices;
};

// The ioctl counters are the evidence: identifying a device takes ioctls on its node, so 0 on the
// other two means nothing was asked of them. The closing check, that the maker's device was
// claimed at least once, shows that the loop did reach a device and that the counters count.
TEST_F(LibUsbPlatformTest, OnlyTheMakersDevicesAreListedAndNoOtherIsEverOpened) {
  CEmulatedUsbDevice& maker = PlugListed();
  EmulatedDeviceSpec otherSpec;
  otherSpec.sysfsManufacturer = "Other Instruments Ltd";
  otherSpec.identity.manufacturer = "Other Instruments Ltd";
  otherSpec.identity.vendorId = 0x1234;
  CEmulatedUsbDevice& other = Plug(otherSpec);
  EmulatedDeviceSpec silentSpec; // says nothing of its maker in sysfs
  silentSpec.sysfsManufacturer.clear();
  CEmulatedUsbDevice& silent = Plug(silentSpec);

  // Both are in the system's list by now: the maker's, plugged before them, is too.
  ASSERT_TRUE(Eventually([&] { return IsListed(PathOf(maker)); }));
  auto list = Platform::DeviceInterfaceList::Open(GenericClass());
  ASSERT_TRUE(list);
  // GetEntry gives null past the last entry, which ends the loop.
  for (std::size_t i = 0; const auto* member = list->GetEntry(i); ++i)
    Query(member->path); // the manager identifies whatever is listed
  EXPECT_EQ(list->Find(PathOf(other)), nullptr);
  EXPECT_EQ(list->Find(PathOf(silent)), nullptr);
  EXPECT_EQ(other.GetCounters().ioctls, 0u);
  EXPECT_EQ(silent.GetCounters().ioctls, 0u);
  // A path made up for them opens nothing either.
  EXPECT_EQ(Platform::OpenDevice(PathOf(other), Platform::OpenMode::Plain), Platform::InvalidDevice);
  // A path that is well formed but not listed is refused as a device that is gone, not as one that
  // is held or not permitted.
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::DeviceGone);
  EXPECT_EQ(other.GetCounters().ioctls, 0u);
  EXPECT_GT(maker.GetCounters().claims, 0u);
}

// The manufacturer, product name and interface name are left as the spec has them; the numbers are
// mostly set to values unlike those other tests expect from an untouched spec, such as firmware
// version 110 against 112 and build 201 against 228, so a reply that was mixed up or skipped
// shows.
TEST_F(LibUsbPlatformTest, IdentificationFillsEveryFieldFromTheDevice) {
  EmulatedDeviceSpec spec;
  Sim::SimDeviceIdentity& id = spec.identity;
  id.vendorId = 0x7A11;
  id.productId = 4;
  id.serialNumber = "OT-004711";
  id.interfaceNumber = 0;
  id.interfaceKind = 0;
  id.interfaceDescription = "Orla Tessa main interface";
  id.firmwareVersion = 110;
  id.firmwareBuild = 201;
  id.firmwareKind = 4;
  id.buildKind = 1;
  id.vendorValue0 = 0x1234;
  id.vendorValue1 = 0xBEEF;
  id.maxPacketSize = 512;
  CEmulatedUsbDevice& device = PlugListed(spec);

  bool ok = false;
  const USBDeviceInfoValues values = Query(PathOf(device), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.productId, 4u);
  EXPECT_EQ(values.vendorId, 0x7A11);
  EXPECT_EQ(values.manufacturer, "Morvik AB");
  EXPECT_EQ(values.productName, "Orla Tessa");
  EXPECT_EQ(values.serialNumber, "OT-004711");
  EXPECT_EQ(values.interfaceName, "Control");
  EXPECT_EQ(values.interfaceNumber, 0);
  EXPECT_EQ(values.interfaceKind, 0u);
  EXPECT_EQ(values.interfaceDescription, "Orla Tessa main interface");
  EXPECT_EQ(values.firmwareVersion, 110);
  EXPECT_EQ(values.firmwareBuild, 201);
  EXPECT_EQ(values.firmwareKind, 4);
  EXPECT_EQ(values.buildKind, 1);
  EXPECT_EQ(values.vendorValue0, 0x1234);
  EXPECT_EQ(values.vendorValue1, 0xBEEF);
  EXPECT_EQ(values.maxPacketSize, 512u);
}

// A stall refuses one request and nothing more: QueryDevice still succeeds, and the field keeps
// what Query put there before. That differs from a request that is never answered, which makes the
// whole identification fail, as the next test shows.
TEST_F(LibUsbPlatformTest, RequestsTheDeviceStallsKeepTheirDefaults) {
  CEmulatedUsbDevice& device = Plug();
  // Firmware version (vendor request 4), the product string (index 2) and the interface kind.
  device.SetControlReply(0xC0, 4, 0, Sim::SimReply::Stall());
  // The arguments follow the setup packet: request type, request, value. 0x80 with request 6 is
  // the standard read of a descriptor, and 0x0302 asks for type 3, a string, at index 2. 0xC0 and
  // 0xC1 are vendor reads addressed to the device and to the interface.
  device.SetControlReply(0x80, 6, 0x0302, Sim::SimReply::Stall());
  device.SetControlReply(0xC1, 9, 0, Sim::SimReply::Stall());
  ASSERT_TRUE(Eventually([&] { return IsListed(PathOf(device)); }));

  bool ok = false;
  const USBDeviceInfoValues values = Query(PathOf(device), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.firmwareVersion, 0xFFFF);
  EXPECT_EQ(values.productName, "Morvik Generic USB Driver");
  EXPECT_EQ(values.interfaceKind, 0xFFFFu);
  EXPECT_EQ(values.firmwareBuild, 228); // what it does answer is taken
  EXPECT_EQ(values.serialNumber, "OT-000001");
}

TEST_F(LibUsbPlatformTest, AControlRequestNeverAnsweredIsGivenUpAfterTheBusTimeLimit) {
  CEmulatedUsbDevice& device = PlugListed();
  // An empty reply leaves the request hanging, where a stall would end it at once. The reply stays
  // in force to the end of the test, so the identification at the bottom runs into it too.
  device.SetControlReply(0xC0, 8, 0, std::nullopt);
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Plain);
  ASSERT_NE(handle, Platform::InvalidDevice);
  // A raw setup packet, its two-byte fields low byte first: vendor read from the device, request
  // 8, value 0, index 0, length 4. The length matches the answer buffer.
  const std::uint8_t setup[8] = {0xC0, 8, 0, 0, 0, 0, 4, 0};
  std::uint8_t answer[4] = {};
  // Starts at a value no answer here could have, so the 0 expected below must have been written by
  // the failing call.
  std::size_t returned = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_CONTROL_TRANSFER, setup, sizeof setup, answer,
                                         sizeof answer, &returned));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::Timeout);
  EXPECT_EQ(returned, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(450)); // given up by the limit, not at once
  EXPECT_EQ(device.GetCounters().discards, 1u);      // and withdrawn from the device
  // The device still answers what it answers.
  const std::uint8_t version[8] = {0xC0, 4, 0, 0, 0, 0, 2, 0};
  EXPECT_TRUE(Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_CONTROL_TRANSFER, version, sizeof version, answer,
                                        sizeof answer, &returned));
  EXPECT_EQ(returned, 2u);
  Platform::CloseDevice(handle);

  // The identification gives such a device up: it is not identified.
  bool ok = true;
  Query(PathOf(device), &ok);
  EXPECT_FALSE(ok);
}

// Interface 3 rather than 0 shows that the number comes from the descriptor. The string indexes
// come back as one byte each, the interface number as two bytes, low byte first, hence {3, 0}.
TEST_F(LibUsbPlatformTest, DriverRequestsAnswerTheDescriptorsOwnIndexesAndTheInterfaceNumber) {
  EmulatedDeviceSpec spec;
  spec.identity.interfaceNumber = 3;
  CEmulatedUsbDevice& device = Plug(spec);
  ASSERT_TRUE(Eventually([&] { return IsListed(PathOf(device, 3)); }));
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device, 3), Platform::OpenMode::Plain);
  ASSERT_NE(handle, Platform::InvalidDevice);
  struct Case {
    std::uint32_t code;
    std::vector<std::uint8_t> answer;
  };
  const Case cases[] = {{Ostra::USB::IOCTL_MANUFACTURER_INDEX, {1}},
                        {Ostra::USB::IOCTL_PRODUCT_INDEX, {2}},
                        {Ostra::USB::IOCTL_SERIAL_INDEX, {3}},
                        {Ostra::USB::IOCTL_INTERFACE_INDEX, {4}},
                        {Ostra::USB::IOCTL_INTERFACE_NUMBER, {3, 0}}};
  for (const Case& c : cases) {
    std::uint8_t answer[4] = {};
    std::size_t returned = 0;
    // The buffer length passed is exactly that of the expected answer, 1 or 2 bytes, although the
    // array has room for 4. A request that insisted on more room would fail here.
    EXPECT_TRUE(Platform::DeviceIoControl(handle, c.code, nullptr, 0, answer, c.answer.size(), &returned));
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + returned), c.answer) << std::hex << c.code;
  }
  // The inquiry: the device descriptor, vendor 0x7A11 and product 4 in it.
  std::uint8_t inquiry[255] = {};
  std::size_t returned = 0;
  EXPECT_TRUE(
      Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_IDENTIFY, nullptr, 0, inquiry, sizeof inquiry, &returned));
  // A USB device descriptor is 18 bytes long, however large the buffer. Vendor and product stand
  // at offsets 8 and 10, low byte first, so 0x7A11 reads 0x11, 0x7A and product 4 reads 4, 0.
  ASSERT_EQ(returned, 18u);
  EXPECT_EQ(std::vector<std::uint8_t>(inquiry + 8, inquiry + 12), (std::vector<std::uint8_t>{0x11, 0x7A, 4, 0}));
  Platform::CloseDevice(handle);
}

// The device sends back what it was sent.
void Echo(CEmulatedUsbDevice& device) {
  device.SetBulkOutHandler([&device](const std::uint8_t* data, std::size_t length) {
    device.QueueBulkIn(std::vector<std::uint8_t>(data, data + length));
    return true;
  });
}

// Sets the zero-length-packet setting for a test and puts the default back after it.
class ZeroLengthPackets {
public:
  // The setting belongs to the process, not to a handle. As a scope object this also restores it
  // when a failed ASSERT leaves the test early. The destructor sets false and not the value found
  // before, so two of these should not be nested.
  explicit ZeroLengthPackets(bool on) { Platform::LibUsb::SetZeroLengthPackets(on); }
  ~ZeroLengthPackets() { Platform::LibUsb::SetZeroLengthPackets(false); }
};

TEST_F(LibUsbPlatformTest, APacketOfWholeUsbPacketsGetsAZeroLengthPacketOnlyWhenTheSettingAsksAndComesBackWhole) {
  EXPECT_FALSE(Platform::LibUsb::ZeroLengthPackets()); // the default: none, as the maker's Windows driver
  // A fresh device for each setting makes the counters start from zero, so the lists checked at
  // the end hold the four writes of this turn alone.
  for (const bool setting : {false, true}) {
    const ZeroLengthPackets zlp(setting);
    CEmulatedUsbDevice& device = PlugListed();
    Echo(device);
    Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
    ASSERT_NE(handle, Platform::InvalidDevice);
    Platform::CompletionQueueHandle queue = Platform::CreateCompletionQueue();
    // The key 7 is handed back in the completion packets of this handle; it tells a user of the
    // queue which handle an operation belonged to.
    ASSERT_TRUE(Platform::BindToCompletionQueue(queue, handle, 7));

    // With packets of 512 bytes, 512 and 1024 fill their last packet and are the two that can get
    // a zero-length packet; 511 and 20 end in a short one and need none. The expected flags are
    // therefore {setting, false, setting, false}.
    for (std::size_t length : {std::size_t{512}, std::size_t{511}, std::size_t{1024}, std::size_t{20}}) {
      std::vector<std::uint8_t> packet(length);
      // The fill begins at the low byte of the length and wraps at 256: 512 and 1024 begin at 0,
      // 511 at 255, 20 at 20. Bytes left over from another length would not match.
      std::iota(packet.begin(), packet.end(), static_cast<std::uint8_t>(length));
      std::vector<std::uint8_t> received(Ostra::USB::BulkReadSize);
      Platform::Overlapped read;
      Platform::Overlapped write;
      std::size_t transferred = 0;
      // False together with IoPending is the normal outcome of an overlapped start; the result
      // comes through the queue. The read goes out before the write so that it is already waiting
      // when the echo arrives. Buffers and Overlapped objects must live until both completions are
      // collected.
      EXPECT_FALSE(Platform::ReadDevice(handle, received.data(), received.size(), &read, &transferred));
      EXPECT_EQ(Platform::GetLastError(), Platform::Error::IoPending);
      EXPECT_FALSE(Platform::WriteDevice(handle, packet.data(), packet.size(), &write, &transferred));
      EXPECT_EQ(Platform::GetLastError(), Platform::Error::IoPending);
      bool readDone = false;
      bool writeDone = false;
      // The read and the write may complete in either order, so the loop takes two packets and
      // tells them apart by the address of their Overlapped. Two packets for the same operation
      // would leave one flag unset and fail the check after the loop.
      for (int i = 0; i < 2; ++i) {
        Platform::CompletionPacket done;
        ASSERT_TRUE(Platform::WaitForCompletion(queue, done, 5000)) << Platform::GetLastError();
        EXPECT_EQ(done.key, 7u);
        readDone |= done.overlapped == &read;
        writeDone |= done.overlapped == &write;
      }
      EXPECT_TRUE(readDone && writeDone);
      // The last argument false means do not wait: the completion has been taken from the queue,
      // so the result must be there already.
      ASSERT_TRUE(Platform::GetOverlappedResult(handle, &read, &transferred, false));
      EXPECT_EQ(transferred, length);
      EXPECT_EQ(std::vector<std::uint8_t>(received.begin(), received.begin() + transferred), packet);
      ASSERT_TRUE(Platform::GetOverlappedResult(handle, &write, &transferred, false));
      EXPECT_EQ(transferred, length);
    }
    const auto counters = device.GetCounters();
    EXPECT_EQ(counters.bulkOutLengths, (std::vector<std::size_t>{512, 511, 1024, 20}));
    // One flag per write, telling whether a zero-length packet was asked for with it. With the
    // setting on this is {true, false, true, false}, with it off four times false. The lengths
    // above count data only, so they are the same in both turns.
    EXPECT_EQ(counters.bulkOutZeroPacket, (std::vector<bool>{setting, false, setting, false}));
    Platform::CloseDevice(handle);
    Platform::CloseCompletionQueue(queue);
  }
}

// One Overlapped and one buffer serve three reads in turn: one cancelled, one ended by the
// unplugging, one refused at its start. Before reuse the Overlapped is reset, which is allowed
// only because the earlier operation has been reported as ended.
TEST_F(LibUsbPlatformTest, ReadsEndCancelledByCancelIoAndByClosingAndAsGoneByUnplugging) {
  CEmulatedUsbDevice& device = PlugListed();
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  Platform::CompletionQueueHandle queue = Platform::CreateCompletionQueue();
  ASSERT_TRUE(Platform::BindToCompletionQueue(queue, handle, 1));
  std::vector<std::uint8_t> buffer(Ostra::USB::BulkReadSize);
  Platform::Overlapped read;
  std::size_t transferred = 0;
  Platform::CompletionPacket done;

  Platform::ReadDevice(handle, buffer.data(), buffer.size(), &read, &transferred);
  // False has two meanings here. On a timeout no operation is delivered; further down it also
  // comes with a packet whose operation failed, and then done.overlapped names the operation and
  // GetLastError its reason. Code that takes false for "nothing arrived" would lose failed reads.
  EXPECT_FALSE(Platform::WaitForCompletion(queue, done, 50)); // nothing to read
  EXPECT_TRUE(Platform::CancelIo(handle));
  EXPECT_FALSE(read.IsPending()); // ended before CancelIo returned
  EXPECT_FALSE(Platform::WaitForCompletion(queue, done, 5000));
  EXPECT_EQ(done.overlapped, &read);
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::OperationAborted);

  read.Reset();
  Platform::ReadDevice(handle, buffer.data(), buffer.size(), &read, &transferred);
  device.Unplug();
  EXPECT_FALSE(Platform::WaitForCompletion(queue, done, 5000));
  EXPECT_EQ(done.overlapped, &read);
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::DeviceGone);
  read.Reset();
  // With the device gone the start itself fails with DeviceGone instead of IoPending, so no
  // completion follows and none may be waited for. Closing the handle of a device that has left
  // still succeeds.
  EXPECT_FALSE(Platform::ReadDevice(handle, buffer.data(), buffer.size(), &read, &transferred));
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::DeviceGone);
  EXPECT_TRUE(Platform::CloseDevice(handle));
  Platform::CloseCompletionQueue(queue);
}

// No queue is bound to this handle, so IsPending is the only sign that the read has ended. It must
// be false as soon as CloseDevice returns, because the caller is then free to release the buffer.
TEST_F(LibUsbPlatformTest, ClosingWithAReadOutstandingEndsIt) {
  CEmulatedUsbDevice& device = PlugListed();
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  // On the heap so that it can be released in the middle of the test, straight after the closing.
  // A transfer still running would then write into freed memory.
  auto buffer = std::make_unique<std::vector<std::uint8_t>>(Ostra::USB::BulkReadSize);
  Platform::Overlapped read;
  std::size_t transferred = 0;
  Platform::ReadDevice(handle, buffer->data(), buffer->size(), &read, &transferred);
  EXPECT_TRUE(Platform::CloseDevice(handle));
  EXPECT_FALSE(read.IsPending());
  buffer.reset(); // nothing touches it any more (the sanitizers would tell)
  EXPECT_GE(device.GetCounters().discards, 1u);
}

TEST_F(LibUsbPlatformTest, InterruptReportsWaitInAQueueAndSetTheRegisteredEvent) {
  CEmulatedUsbDevice& device = PlugListed();
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  Platform::EventHandle event = Platform::CreateEvent(false, false);
  ASSERT_TRUE(Platform::RegisterDeviceEvent(handle, Ostra::USB::IOCTL_REGISTER_EVENT, event));
  std::array<std::uint8_t, 16> first{};
  std::array<std::uint8_t, 16> second{};
  // Different fill bytes make the order of the two reports visible, not just their number.
  first.fill(0x11);
  second.fill(0x22);
  device.QueueInterruptReport(first);
  device.QueueInterruptReport(second);
  // An event carries no count: being set once may stand for one report or for both. After the
  // wake-up the reader therefore has to drain the queue, and the loop below goes on trying until
  // the second report is in.
  ASSERT_EQ(Platform::WaitForAnyEvent(&event, 1, 5000), 0u);
  std::array<std::uint8_t, 16> report{};
  std::size_t returned = 0;
  int seen = 0;
  // The count is kept outside the lambda, so a retry goes on where the last one stopped. The inner
  // loop ends at a successful read of 0 bytes, which means the queue is empty for now.
  ASSERT_TRUE(Eventually([&] {
    // Both arrive, one interrupt transfer after the other.
    while (Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_READ_INTERRUPT, nullptr, 0, report.data(), report.size(),
                                     &returned) &&
           returned == 16) {
      EXPECT_EQ(report, seen == 0 ? first : second);
      ++seen;
    }
    return seen == 2;
  }));
  // An empty queue is a success with 0 bytes, not an error. Readers must look at the returned
  // length, or they would take the old contents of their buffer for a new report.
  EXPECT_TRUE(Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_READ_INTERRUPT, nullptr, 0, report.data(),
                                        report.size(), &returned));
  EXPECT_EQ(returned, 0u);
  // Unregistered before the event is closed, so that a late report has no closed event to set.
  EXPECT_TRUE(Platform::UnregisterDeviceEvent(handle, Ostra::USB::IOCTL_UNREGISTER_EVENT, event));
  Platform::CloseDevice(handle);
  Platform::CloseEvent(event);
}

TEST_F(LibUsbPlatformTest, ADeviceHeldByAnotherProgramIsAccessDenied) {
  CEmulatedUsbDevice& device = PlugListed();
  // Set once the device is listed, so the refusal is met at the opening and not by a missing list
  // entry, which would give DeviceGone instead.
  device.SetHeld(true);
  EXPECT_EQ(Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped), Platform::InvalidDevice);
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::AccessDenied);
  bool ok = true;
  Query(PathOf(device), &ok);
  EXPECT_FALSE(ok);
  // QueryDevice leaves the reason of its failed opening as the last error, so a caller can tell a
  // held device from one that gave no proper answer.
  EXPECT_EQ(Platform::GetLastError(), Platform::Error::AccessDenied);
}

TEST_F(LibUsbPlatformTest, ADeviceNodeThisUserMayNotOpenIsNoPermissionNotHeld) {
  EmulatedDeviceSpec spec;
  spec.port = NextPort();
  // Built by hand and not through Plug because the node's mode has to be in place before the
  // device appears; otherwise it could be opened for a moment.
  CEmulatedUsbDevice device(Testbed(), spec);
  device.SetNodeMode(0);
  device.Plug();
  ASSERT_TRUE(Eventually([&] { return IsListed(PathOf(device)); }));
  {
    // Mode 0 does not stop a process that may override file modes, as root can. The override is
    // off for this block only, which is why the same opening succeeds after it.
    const WithoutFileModeOverride asAnyUser;
    EXPECT_EQ(Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped), Platform::InvalidDevice);
    EXPECT_EQ(Platform::GetLastError(), Platform::Error::NoPermission);
    bool ok = true;
    Query(PathOf(device), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Platform::GetLastError(), Platform::Error::NoPermission);
  }
  // The opening of the node itself was refused, so no ioctl could be sent.
  EXPECT_EQ(device.GetCounters().ioctls, 0u);
  // The node's mode, nothing else, refused it: root, with its override back, opens it.
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Plain);
  EXPECT_NE(handle, Platform::InvalidDevice);
  Platform::CloseDevice(handle);
}

TEST(LibUsbRefusalText, NoPermissionSaysHowToGetIt) {
  const std::string text = Platform::SystemErrorText(Platform::Error::NoPermission);
  EXPECT_NE(text.find("udev rule 70-morvik-orla-tessa.rules"), std::string::npos) << text;
  // If the two codes were equal, a device held by another program and one this user may not open
  // could not be told apart, and the advice about the udev rule would appear for both.
  EXPECT_NE(Platform::Error::NoPermission, Platform::Error::AccessDenied);
}

TEST_F(LibUsbPlatformTest, ArrivalRemovalAndReEnumerationReachTheHiddenWindowAsDeviceChanges) {
  std::vector<Platform::WindowMessage> seen;
  Platform::MessageWindow window([&](const Platform::WindowMessage& message) { seen.push_back(message); }, true);
  EmulatedDeviceSpec spec;
  spec.port = NextPort();
  CEmulatedUsbDevice device(Testbed(), spec);
  const std::string path = PathOf(device);
  // Pending messages are dispatched and dropped before the change, so that a true result belongs
  // to this change and not to an earlier one. Then the conditions run in order: wait up to 5
  // seconds, dispatch, which fills seen through the window's callback, and look at the first
  // message.
  auto noticeAfter = [&](const std::function<void()>& change) {
    seen.clear();
    window.DispatchPending();
    seen.clear();
    change();
    return window.WaitForMessage(5000) && window.DispatchPending() > 0 && !seen.empty() &&
           seen.front().message == Platform::MessageDeviceChange;
  };
  ASSERT_TRUE(noticeAfter([&] { device.Plug(); }));
  // Opened straight after the notice, without waiting for the device: by the time a notice is
  // delivered the listing must already show the change. The same holds for the removal below,
  // where IsListed is asked once and not retried.
  auto first = Platform::DeviceInterfaceList::Open(GenericClass());
  ASSERT_NE(first->Find(path), nullptr);
  // Copied out so that it can be compared with the instance found after the restart. The path
  // alone cannot show that a device left and came back, since it names the socket.
  const Platform::DeviceInstance before = first->Find(path)->instance;
  EXPECT_TRUE(noticeAfter([&] { device.Unplug(); }));
  EXPECT_FALSE(IsListed(path));
  // A restart on the same socket: the same path, another instance.
  EXPECT_TRUE(noticeAfter([&] { device.Plug(); }));
  auto again = Platform::DeviceInterfaceList::Open(GenericClass());
  ASSERT_NE(again->Find(path), nullptr);
  EXPECT_NE(again->Find(path)->instance, before);
}

// Descriptors no device should have: the device is left out, or identified by its defaults, and
// nothing breaks.
TEST_F(LibUsbPlatformTest, HostileConfigurationsLeaveTheDeviceUnlisted) {
  // A well-formed device descriptor: 18 bytes, vendor 0x7A11, product 4, one configuration. In the
  // cases that use it whole, the configuration alone is the reason for leaving the device out.
  const std::vector<std::uint8_t> device{18, 1, 0, 2, 0, 0, 0, 64, 0x11, 0x7A, 4, 0, 0x70, 0, 1, 2, 3, 1};
  auto with = [&](std::vector<std::uint8_t> config) {
    std::vector<std::uint8_t> all = device;
    all.insert(all.end(), config.begin(), config.end());
    return all;
  };
  // Bytes 2 and 3 of a configuration descriptor are its total length, bytes 4 and 5 of an endpoint
  // descriptor its maximum packet size, low byte first. In the third case the second endpoint
  // gives its own length as 200 where 4 bytes are left, and the total claims 32 where 29 were
  // sent; a parser that trusts either would read past the end.
  const std::vector<std::vector<std::uint8_t>> cases{
      // claims 39 bytes, has 18
      with({9, 2, 39, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0, 4}),
      // no bulk endpoints: only the interrupt pipe
      with({9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 0xFF, 0, 0, 4, 7, 5, 0x82, 3, 16, 0, 1}),
      // an endpoint descriptor that claims more than the configuration holds
      with({9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 4, 7, 5, 0x01, 2, 0, 2, 0, 200, 5, 0x81, 2}),
      // bulk endpoints with a maximum packet size of 0
      with({9, 2, 32, 0, 1,    1, 0, 0x80, 50, 9, 4, 0,    0, 2, 0xFF, 0,
            0, 4, 7,  5, 0x01, 2, 0, 0,    0,  7, 5, 0x81, 2, 0, 0,    0}),
      // a device descriptor cut short, nothing else
      std::vector<std::uint8_t>(device.begin(), device.begin() + 9),
  };
  for (const auto& descriptors : cases) {
    EmulatedDeviceSpec spec;
    spec.rawDescriptors = descriptors;
    CEmulatedUsbDevice& hostile = Plug(spec);
    CEmulatedUsbDevice& witness = PlugListed(); // plugged after it: once it is listed, so is the other
    EXPECT_FALSE(IsListed(PathOf(hostile))) << descriptors.size();
    // The descriptors are judged without an ioctl on the device's node, so a device with a broken
    // configuration is turned away before it is ever talked to.
    EXPECT_EQ(hostile.GetCounters().ioctls, 0u);
    (void)witness;
  }
}

TEST_F(LibUsbPlatformTest, OddAndOversizedStringDescriptorsAreReadWithinWhatCameBack) {
  CEmulatedUsbDevice& device = PlugListed();
  // Product: seven bytes, an odd length. Serial: claims 255 bytes, sends 300 (cut to what was asked).
  device.SetControlReply(0x80, 6, 0x0302, Sim::SimReply::Bytes({7, 3, 'A', 0, 'B', 0, 'C'}));
  std::vector<std::uint8_t> oversized(300, 'x');
  // The same rounding on a longer text: of the 300 bytes 255 are asked for, 253 follow the header,
  // and these make 126 pairs and one odd byte, so 127 characters. The low byte of a character is
  // what ends up in the string, hence 'x' and not one wide character per pair.
  oversized[0] = 0xFF;
  oversized[1] = 3;
  device.SetControlReply(0x80, 6, 0x0303, Sim::SimReply::Bytes(oversized));
  // Interface name: a descriptor of length 0.
  device.SetControlReply(0x80, 6, 0x0304, Sim::SimReply::Bytes({0, 3}));
  bool ok = false;
  const USBDeviceInfoValues values = Query(PathOf(device), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.productName, "ABC");
  EXPECT_EQ(values.serialNumber, std::string(127, 'x'));
  // A descriptor that claims no length holds no text, so the name keeps the default Query started
  // from.
  EXPECT_EQ(values.interfaceName, "Control");
  EXPECT_EQ(values.firmwareVersion, 112);
}

// ---- hardware's harsher ways ---------------------------------------------------------------

// An overlapped bulk transfer collected with GetOverlappedResult (no completion queue).
struct Transfer {
  Platform::Overlapped overlapped;
  std::vector<std::uint8_t> buffer;
  // For a read the bytes passed are ignored and a buffer of the full read size is made. The result
  // is true only if the transfer is under way; one that completed or failed on the spot gives
  // false, and End should not be called for it.
  bool Start(Platform::DeviceHandle handle, bool in, std::vector<std::uint8_t> bytes = {}) {
    overlapped.Reset(false);
    std::size_t transferred = 0;
    buffer = in ? std::vector<std::uint8_t>(Ostra::USB::BulkReadSize) : std::move(bytes);
    const bool done = in ? Platform::ReadDevice(handle, buffer.data(), buffer.size(), &overlapped, &transferred)
                         : Platform::WriteDevice(handle, buffer.data(), buffer.size(), &overlapped, &transferred);
    return !done && Platform::GetLastError() == Platform::Error::IoPending;
  }
  // The outcome: the error (0: none) and the bytes moved.
  std::pair<Platform::ErrorCode, std::size_t> End(Platform::DeviceHandle handle) {
    std::size_t transferred = 0;
    // The last argument true makes this block until the transfer has ended, so a test must first
    // have done what ends it.
    const bool ok = Platform::GetOverlappedResult(handle, &overlapped, &transferred, true);
    return {ok ? 0 : Platform::GetLastError(), transferred};
  }
};

// With packetize the emulated device sees a transfer cut into packets of this size, and one
// transfer no longer equals one packet. With haltsStick a halted endpoint stays halted until it is
// cleared, so a halt that nobody clears makes the next transfer fail as well.
EmulatedDeviceSpec Packetizing(std::uint16_t packetSize) {
  EmulatedDeviceSpec spec;
  spec.packetize = true;
  spec.bulkMaxPacket = packetSize;
  spec.haltsStick = true;
  return spec;
}

TEST_F(LibUsbPlatformTest, WritesReachTheDeviceAsTheHostControllersPacketsWithAZeroLengthOneOnlyWhenAsked) {
  struct Case {
    bool setting;
    std::size_t length;
    std::vector<std::size_t> packets;
  };
  // With packets of 64 bytes, 130 is 64 + 64 + 2 and ends in a short packet, so the setting
  // changes nothing. 128 is 64 + 64 exactly, and only with the setting on does a packet of length
  // 0 follow.
  const Case cases[] = {
      {false, 64, {64}},        {true, 64, {64, 0}},    {false, 130, {64, 64, 2}},
      {true, 130, {64, 64, 2}}, {false, 128, {64, 64}}, {true, 128, {64, 64, 0}},
  };
  for (const Case& c : cases) {
    const ZeroLengthPackets zlp(c.setting);
    CEmulatedUsbDevice& device = PlugListed(Packetizing(64));
    std::vector<std::vector<std::uint8_t>> seen;
    // The handler refers to a local of this loop turn, while the device lives on in the fixture.
    // Closing the handle at the end of the turn keeps it from being called afterwards.
    device.SetBulkOutHandler([&seen](const std::uint8_t* data, std::size_t length) {
      seen.emplace_back(data, data + length);
      return true;
    });
    Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
    ASSERT_NE(handle, Platform::InvalidDevice);
    std::vector<std::uint8_t> bytes(c.length);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    Transfer write;
    ASSERT_TRUE(write.Start(handle, false, bytes));
    // The length reported is that of the data; a zero-length packet adds nothing to it, so 128
    // bytes are 128 with either setting.
    EXPECT_EQ(write.End(handle), std::make_pair(Platform::ErrorCode{0}, c.length));
    EXPECT_EQ(device.GetCounters().outPackets, c.packets) << c.setting << " " << c.length;
    std::vector<std::uint8_t> joined;
    for (const auto& packet : seen)
      joined.insert(joined.end(), packet.begin(), packet.end());
    EXPECT_EQ(joined, bytes);
    Platform::CloseDevice(handle);
  }
}

TEST_F(LibUsbPlatformTest, AReadEndsOnlyAtAShortOrZeroLengthPacket) {
  struct Case {
    bool deviceSendsZeroPacket;
    std::vector<std::size_t> answers; // queued one after the other, the read outstanding
    std::size_t endsAfter;            // answers it takes to end the read
    std::size_t received;
  };
  // A packet shorter than 64 bytes, or one of length 0, ends a read; whole packets alone do not.
  // So 128 and then 10 without a zero-length packet arrive as one read of 138, and 64 + 64 + 3 as
  // one of 131.
  const Case cases[] = {
      {true, {100}, 1, 100},        // short
      {true, {128, 10}, 1, 128},    // whole packets, then a zero-length one
      {false, {128, 10}, 2, 138},   // whole packets and no zero-length packet: the read goes on
      {false, {64, 64, 3}, 3, 131}, // and on, to the next short packet
  };
  for (const Case& c : cases) {
    EmulatedDeviceSpec spec = Packetizing(64);
    spec.inZeroPacket = c.deviceSendsZeroPacket;
    CEmulatedUsbDevice& device = PlugListed(spec);
    Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
    ASSERT_NE(handle, Platform::InvalidDevice);
    Transfer read;
    ASSERT_TRUE(read.Start(handle, true));
    std::uint8_t fill = 0;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Checked just before the answer that should end the read is queued, and only if others went
      // before it. In the last case this is at i = 2: two whole packets are in, and the read must
      // still be waiting.
      if (i == c.endsAfter - 1 && i > 0) {
        EXPECT_TRUE(read.overlapped.IsPending()) << "ended early: answer " << i;
      }
      // The first answer is filled with 1, the second with 2 and so on, so the last byte received
      // names the answer that ended the read. In the second case the loop stops after one answer,
      // and the 10 bytes are never queued.
      device.QueueBulkIn(std::vector<std::uint8_t>(c.answers[i], ++fill));
      if (i + 1 == c.endsAfter)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a read that would end has ended by now
    }
    const auto [error, received] = read.End(handle);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(received, c.received) << c.answers.size();
    EXPECT_EQ(read.buffer[0], 1);
    EXPECT_EQ(read.buffer[received - 1], c.endsAfter);
    Platform::CloseDevice(handle);
  }
}

TEST_F(LibUsbPlatformTest, AHaltedBulkEndpointIsClearedBeforeItsNextTransfer) {
  // The top bit of an endpoint address gives the direction: 0x01 carries data to the device, 0x81
  // from it.
  for (const std::uint8_t endpoint : {std::uint8_t{0x01}, std::uint8_t{0x81}}) {
    CEmulatedUsbDevice& device = PlugListed(Packetizing(512));
    Echo(device);
    Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
    ASSERT_NE(handle, Platform::InvalidDevice);
    const bool in = endpoint & 0x80;
    device.Halt(endpoint);
    Transfer first;
    ASSERT_TRUE(first.Start(handle, in, {1, 2, 3}));
    EXPECT_EQ(first.End(handle).first, static_cast<Platform::ErrorCode>(EPIPE)) << int(endpoint);
    // Clearing a halt is a blocking call in libusb and has no place in a transfer's completion
    // callback, so it waits until the next transfer on that endpoint is started.
    EXPECT_EQ(device.GetCounters().clearHalts, 0u); // not in the transfer's end
    // The next transfer on it works: the halt was cleared first.
    Transfer read;
    Transfer write;
    ASSERT_TRUE(read.Start(handle, true));
    ASSERT_TRUE(write.Start(handle, false, {4, 5, 6}));
    EXPECT_EQ(write.End(handle), std::make_pair(Platform::ErrorCode{0}, std::size_t{3}));
    EXPECT_EQ(read.End(handle), std::make_pair(Platform::ErrorCode{0}, std::size_t{3}));
    // Both endpoints were used since, yet there was one clearing: an endpoint that was not halted
    // is left alone.
    EXPECT_EQ(device.GetCounters().clearHalts, 1u) << int(endpoint);
    Platform::CloseDevice(handle);
  }
}

TEST_F(LibUsbPlatformTest, AnInterfaceAKernelDriverHoldsIsNeitherListedNorDetached) {
  EmulatedDeviceSpec spec;
  spec.kernelDriver = "snd-usb-audio";
  CEmulatedUsbDevice& held = Plug(spec);
  CEmulatedUsbDevice& free = PlugListed(); // plugged after it: once it is listed, so is the other
  EXPECT_FALSE(IsListed(PathOf(held)));
  EXPECT_EQ(Platform::OpenDevice(PathOf(held), Platform::OpenMode::Plain), Platform::InvalidDevice);
  // Detaching a driver is itself an ioctl on the device's node, so 0 here already excludes it. The
  // detach counter matters for the free device, whose opening and identification do send ioctls.
  EXPECT_EQ(held.GetCounters().ioctls, 0u);
  // Whatever the tool does with the one it may use, it detaches nothing.
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(free), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  Platform::CloseDevice(handle);
  Query(PathOf(free));
  EXPECT_EQ(free.GetCounters().detaches, 0u);
  EXPECT_EQ(held.GetCounters().detaches, 0u);
}

TEST_F(LibUsbPlatformTest, TransferErrorsAreRetriedOnAPresentDeviceAndAreTheDeviceGoneOnAnUnplug) {
  struct Case {
    const char* what;
    unsigned failures; // EPROTO before the answer
    bool unplug;       // as hardware does: EPROTO, then the removal 5 ms later
    Platform::ErrorCode error;
  };
  // EPROTO alone does not say whether the cable was disturbed or pulled. Two faults are retried
  // away and the 3 bytes arrive; a hundred exhaust the retries and end as EIO. With an unplug the
  // error comes 5 ms ahead of the removal, so the verdict has to wait long enough to become
  // DeviceGone and not EIO.
  const Case cases[] = {
      {"two transmission faults", 2, false, 0},
      {"faults that do not end", 100, false, static_cast<Platform::ErrorCode>(EIO)},
      {"an unplug", 0, true, Platform::Error::DeviceGone},
  };
  for (const Case& c : cases) {
    CEmulatedUsbDevice& device = PlugListed(Packetizing(512));
    Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
    ASSERT_NE(handle, Platform::InvalidDevice);
    // Set before the read starts so that its first attempts meet the faults. Start still succeeds,
    // as the faults show when a transfer ends and not when it is submitted.
    device.FailNextTransfers(0x81, c.failures);
    Transfer read;
    ASSERT_TRUE(read.Start(handle, true));
    if (c.unplug) {
      // Gives the read time to be waiting at the device, so that the unplugging ends a running
      // transfer.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      device.UnplugAsHardware(5);
    } else {
      device.QueueBulkIn({7, 7, 7});
    }
    const auto [error, received] = read.End(handle);
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(received, c.error ? 0u : 3u) << c.what;
    Platform::CloseDevice(handle);
  }
}

TEST_F(LibUsbPlatformTest, InterruptReportsOfALargerEndpointStaySixteenBytesAndSurviveTransmissionFaults) {
  EmulatedDeviceSpec spec;
  spec.interruptMaxPacket = 64;
  CEmulatedUsbDevice& device = PlugListed(spec);
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  std::vector<std::uint8_t> large(64);
  std::iota(large.begin(), large.end(), std::uint8_t{0});
  device.FailNextTransfers(0x82, 2); // the transfers after the first report
  device.QueueInterruptReport(large);
  device.QueueInterruptReport(std::vector<std::uint8_t>(16, 0x33));
  std::vector<std::vector<std::uint8_t>> reports;
  ASSERT_TRUE(Eventually([&] {
    // Room for 64 bytes is offered, so the cut to 16 expected below is the platform's doing and
    // not that of a small buffer. Of the large report the bytes 0 to 15 remain; the rest must not
    // turn up as further reports.
    std::array<std::uint8_t, 64> report{};
    std::size_t returned = 0;
    while (Platform::DeviceIoControl(handle, Ostra::USB::IOCTL_READ_INTERRUPT, nullptr, 0, report.data(), report.size(),
                                     &returned) &&
           returned > 0)
      reports.emplace_back(report.begin(), report.begin() + returned);
    return reports.size() == 2;
  }));
  EXPECT_EQ(reports[0], std::vector<std::uint8_t>(large.begin(), large.begin() + 16));
  EXPECT_EQ(reports[1], std::vector<std::uint8_t>(16, 0x33));
  Platform::CloseDevice(handle);
}

TEST_F(LibUsbPlatformTest, AnOpeningRefusedRightAfterTheArrivalIsTriedAgainForASecond) {
  // The arrival is seen by whoever listens for hot-plug notices, as the program's window does.
  std::atomic<int> notices{0};
  const Platform::LibUsb::HotplugListener listening([&notices] { ++notices; });
  struct Case {
    int grantAfterMs; // negative: never
    bool opens;
  };
  for (const Case& c : {Case{150, true}, Case{-1, false}}) {
    EmulatedDeviceSpec spec;
    spec.port = NextPort();
    CEmulatedUsbDevice device(Testbed(), spec);
    device.SetNodeMode(0);
    // Taken before the plugging, or a fast notice could already be in the number and the wait
    // below would never end.
    const int before = notices;
    device.Plug();
    if (c.grantAfterMs >= 0)
      device.GrantAccessAfter(c.grantAfterMs);
    // Opened when the arrival's notice has come, as the window does.
    ASSERT_TRUE(Eventually([&] { return notices > before && IsListed(PathOf(device)); }));
    const WithoutFileModeOverride asAnyUser;
    const auto start = std::chrono::steady_clock::now();
    Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Plain);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(handle != Platform::InvalidDevice, c.opens);
    if (c.opens) {
      // The 150 ms until access is granted run from before the wait for the notice, while the
      // clock starts after it. Part of the delay has passed by then, so 50 ms is enough to show
      // that the opening did wait.
      EXPECT_GE(waited, std::chrono::milliseconds(50));
      Platform::CloseDevice(handle);
    } else {
      EXPECT_EQ(Platform::GetLastError(), Platform::Error::NoPermission);
      EXPECT_LT(waited, std::chrono::milliseconds(1500)); // given up a second after the arrival
    }
  }
}

TEST(LibUsbRefusalText, WithTheRuleInstalledNoPermissionSaysToReplugNotToInstallIt) {
  const std::string folder = ::testing::TempDir() + "/udev-rules";
  std::system(("mkdir -p " + folder).c_str());
  // The temporary stream is closed at the end of this statement, so the file is in place when the
  // text is asked for.
  std::ofstream(folder + "/70-morvik-orla-tessa.rules") << "# installed\n";
  Platform::LibUsb::SetUdevRuleFolders({folder});
  const std::string text = Platform::SystemErrorText(Platform::Error::NoPermission);
  // The folders are looked at whenever the text is made, so the second text differs from the first
  // within the same process. The setting is process-wide and stays as set here.
  Platform::LibUsb::SetUdevRuleFolders({folder + "/none"});
  const std::string without = Platform::SystemErrorText(Platform::Error::NoPermission);
  std::remove((folder + "/70-morvik-orla-tessa.rules").c_str());
  EXPECT_NE(text.find("is installed"), std::string::npos) << text;
  EXPECT_NE(text.find("plug it in again"), std::string::npos) << text;
  EXPECT_EQ(text.find("Install the udev rule"), std::string::npos) << text;
  EXPECT_NE(without.find("Install the udev rule"), std::string::npos) << without;
}

// What stands on a socket, for a tool that waits there for an instrument's return: nothing, the
// maker's device (listed, so not named), or another device, named from the system's records with
// the build's vendor ids, and never opened.
TEST_F(LibUsbPlatformTest, ADeviceThatIsNotTheMakersIsFoundOnItsSocketWithoutBeingOpened) {
  // The spec is kept because the devices below are copies of it: they stand on the same socket and
  // therefore have the same path. The path is known before the device is plugged.
  EmulatedDeviceSpec makerSpec;
  makerSpec.port = NextPort();
  CEmulatedUsbDevice maker(Testbed(), makerSpec);
  const std::string path = PathOf(maker);
  EXPECT_FALSE(Platform::FindUnmatchedDevice(path));
  maker.Plug();
  ASSERT_TRUE(Eventually([&] { return IsListed(path); }));
  EXPECT_FALSE(Platform::FindUnmatchedDevice(path));
  maker.Unplug();

  struct Case {
    const char* manufacturer;
    std::uint16_t vendorId;
    const char* expectedManufacturer;
  };
  // An empty manufacturer is reported as empty, and trailing blanks are removed from the other.
  // The product id is the same in both cases; the vendor ids differ, so a record left from the
  // first device would be noticed.
  for (const Case& c : {Case{"", 0x0bad, ""}, Case{"Other Instruments Ltd  ", 0x1234, "Other Instruments Ltd"}}) {
    SCOPED_TRACE(c.manufacturer);
    EmulatedDeviceSpec spec = makerSpec; // the same socket
    spec.sysfsManufacturer = c.manufacturer;
    spec.identity.vendorId = c.vendorId;
    spec.identity.productId = 0x0042;
    CEmulatedUsbDevice other(Testbed(), spec);
    other.Plug();
    std::optional<Platform::UnmatchedDevice> found;
    // The assignment within the condition keeps the result of the successful try for the checks
    // below. The wait also covers the time until the previous device on this socket has left the
    // system's records.
    ASSERT_TRUE(Eventually([&] { return (found = Platform::FindUnmatchedDevice(path)).has_value(); }));
    EXPECT_EQ(found->vendorId, c.vendorId);
    EXPECT_EQ(found->productId, 0x0042);
    EXPECT_EQ(found->manufacturer, c.expectedManufacturer);
    EXPECT_EQ(found->listedVendorIds, Platform::LibUsb::ListedVendorIds());
    EXPECT_FALSE(Platform::FindUnmatchedDevice("usb:1-99:0")); // an empty socket
    EXPECT_FALSE(IsListed(path));
    other.Unplug();
    // The next turn plugs another device into this socket, so it must be seen empty first.
    EXPECT_TRUE(Eventually([&] { return !Platform::FindUnmatchedDevice(path); }));
    EXPECT_EQ(other.GetCounters().ioctls, 0u);
  }
  EXPECT_FALSE(Platform::FindUnmatchedDevice("/tmp/bus/device")); // not a USB path
}

// A system that offers no USB (libusb cannot start, as in a sandbox): the listing still answers,
// without USB devices; the reason is told once, each listing tries again, USB that comes later is
// found, and a second loss is told again.
TEST_F(LibUsbPlatformTest, LibusbThatCannotStartIsToldOnceAndTriedAgainAtEveryListing) {
  // Static so that the lambda below can count without capturing it: only a lambda without captures
  // converts to a plain function pointer.
  static std::atomic<int> tries{0};
  const CEmulatedUsbDevice& device = PlugListed();
  (void)Platform::TakeUsbUnavailableReason();
  const auto fail = [](libusb_context**) {
    ++tries;
    return -3; // LIBUSB_ERROR_ACCESS
  };
  Platform::LibUsb::SetInitFunction(fail);
  const int before = tries;
  // The device is still plugged and was listed a moment ago. That it is missing now shows that the
  // replaced start function is used at once, although libusb had already been running.
  EXPECT_FALSE(IsListed(PathOf(device)));
  EXPECT_GT(tries, before);
  EXPECT_EQ(Platform::TakeUsbUnavailableReason(), "Access denied (insufficient permissions)");
  const int again = tries;
  EXPECT_FALSE(IsListed(PathOf(device)));
  EXPECT_GT(tries, again);
  // The second failure has the same cause and was told already, so there is nothing to take. The
  // counter above shows that the start was tried again all the same.
  EXPECT_EQ(Platform::TakeUsbUnavailableReason(), "");

  // Null brings back libusb's own start. The successful listing that follows also ends the silence
  // about failures, which is why the next one is told again.
  Platform::LibUsb::SetInitFunction(nullptr);
  EXPECT_TRUE(IsListed(PathOf(device)));
  EXPECT_EQ(Platform::TakeUsbUnavailableReason(), "");
  Platform::LibUsb::SetInitFunction(fail);
  EXPECT_FALSE(IsListed(PathOf(device)));
  EXPECT_EQ(Platform::TakeUsbUnavailableReason(), "Access denied (insufficient permissions)");
  // The start function is process-wide, and the tests after this one need the real one.
  Platform::LibUsb::SetInitFunction(nullptr);
}

TEST_F(LibUsbPlatformTest, TrailingBlanksOfTheManufacturerDoNotCountAsUdevIgnoresThem) {
  EmulatedDeviceSpec spec;
  spec.sysfsManufacturer = "Morvik AB  ";
  // The test for the listing is inside PlugListed, which reports a failure if the device with the
  // trailing blanks does not appear.
  PlugListed(spec);
  // Spaces and tabs go, but only at the end: blanks in front make it another name.
  EXPECT_EQ(Platform::LibUsb::TrimTrailingBlanks("Morvik AB \t"), "Morvik AB");
  EXPECT_EQ(Platform::LibUsb::TrimTrailingBlanks("  Morvik AB"), "  Morvik AB");
}

TEST_F(LibUsbPlatformTest, CancellingAndClosingWaitOnlyABoundedTimeForATransferThatDoesNotEnd) {
  CEmulatedUsbDevice& device = PlugListed();
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  // From here on the device does not let go of a cancelled transfer, so cancelling can ask for the
  // end but cannot bring it about.
  device.SetIgnoreDiscards(true);
  Transfer read;
  ASSERT_TRUE(read.Start(handle, true));
  // Cancelling comes first, then closing. Both give up with Timeout instead of waiting for ever,
  // and the read is still pending after each, so its buffer and Overlapped must not be released
  // even though the handle has been closed.
  for (const bool close : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(close ? Platform::CloseDevice(handle) : Platform::CancelIo(handle)) << close;
    EXPECT_EQ(Platform::GetLastError(), Platform::Error::Timeout) << close;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << close;
    EXPECT_TRUE(read.overlapped.IsPending()) << close;
  }
  // The transfer ends when the device leaves, its buffer still the reader's until then; the
  // closing is finished at the next opening.
  device.Unplug();
  // Waited for before the test returns, because read is a local and the transfer may write into
  // its buffer until it has ended.
  EXPECT_TRUE(Eventually([&] { return !read.overlapped.IsPending(); }));
  EXPECT_EQ(Platform::OpenDevice(PathOf(device), Platform::OpenMode::Plain), Platform::InvalidDevice);
}

TEST_F(LibUsbPlatformTest, AnAnswerLargerThanTheReadIsTheSameErrorAsOnTheVirtualBus) {
  CEmulatedUsbDevice& device = PlugListed();
  Platform::DeviceHandle handle = Platform::OpenDevice(PathOf(device), Platform::OpenMode::Overlapped);
  ASSERT_NE(handle, Platform::InvalidDevice);
  // One byte more than the largest read, queued before the read starts. The read must fail as a
  // whole and not succeed with a cut answer, since its caller could not tell that something is
  // missing.
  device.QueueBulkIn(std::vector<std::uint8_t>(Ostra::USB::BulkReadSize + 1, 1));
  Transfer read;
  ASSERT_TRUE(read.Start(handle, true));
  EXPECT_EQ(read.End(handle).first, static_cast<Platform::ErrorCode>(EMSGSIZE));
  Platform::CloseDevice(handle);
}

} // namespace
