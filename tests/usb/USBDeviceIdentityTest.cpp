// Identifying devices through the platform, a simulated device at the other end: on the virtual
// bus, or behind the stand-in driver under Wine.

#include "usb/USBDeviceIdentity.h"
#include "usb/USBDriverInterface.h"
#include "tests/support/TestDevice.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Ostra::USB;
using Bytes = std::vector<std::uint8_t>;
using TestSupport::CTestDevice;

namespace {

// Checks what identification reads from a simulated device: which requests go out and in what
// order, and which fields keep their defaults when an answer fails, is short or never comes. Each
// query starts from the defaults of an interface class row and lets the device's answers overwrite
// them, so a default left in place shows that an answer was not used. Tests script a stall or a
// custom reply first, then query, then inspect the values or the device's request log. The last
// tests cover path lookup and presence by interface class.
const USBInterfaceClass& Row0 = USBInterfaceClasses[0];

// The product id is 4 because row 0 defaults to 3: a test can then tell an answered device
// descriptor from an ignored one. The string lengths also matter, since the expected descriptor
// requests are sized from them.
Sim::SimDeviceIdentity Instrument() {
  Sim::SimDeviceIdentity id;
  id.vendorId = 0x1234;
  id.productId = 4;
  id.manufacturer = "Morvik AB";
  id.product = "Orla Tessa";
  id.serialNumber = "SN42";
  id.interfaceName = "Main";
  id.interfaceNumber = 1;
  id.interfaceKind = 0;
  id.interfaceDescription = "Orla Tessa main interface";
  id.firmwareVersion = 112;
  id.firmwareBuild = 228;
  id.firmwareKind = 4;
  id.buildKind = 1;
  id.vendorValue0 = 0x1111;
  id.vendorValue1 = 0x2222;
  id.maxPacketSize = 0x0000A801; // little-endian on the wire: 01 A8 00 00
  return id;
}

// The device is plugged before each test body and, being a member of the derived class, is
// destroyed before the bus in the base class.
class Identity : public TestSupport::BusTest {
protected:
  void SetUp() override { ASSERT_TRUE(m_device.Plug()); }

  // Takes the defaults from the given row but always queries the fixture's own device. Scripted
  // replies must be set before the call, and requests pile up in the log unless it is cleared.
  USBDeviceInfoValues Query(const USBInterfaceClass& row = Row0) {
    USBDeviceInfoValues values = USBDeviceInfoValues::Defaults(row);
    QueryDevice(m_device.GetPath(), values);
    return values;
  }
  // Looks for control transfers whose setup packet starts with 0xC1, a vendor request to an
  // interface; 0xC0 addresses the whole device. Some requests carry no input, so emptiness is
  // tested before the first byte is read.
  bool AskedForInterfaceRequests() {
    for (const auto& record : m_device.GetRequestLog()) {
      if (record.ioctlCode == 0x222100 && !record.input.empty() && record.input[0] == 0xC1)
        return true;
    }
    return false;
  }

  CTestDevice m_device{Row0.guid, "orla", Instrument()};
};

} // namespace

TEST_F(Identity, AFullyAnsweringDeviceFillsEveryField) {
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.productId, 4u);
  EXPECT_EQ(v.vendorId, 0x1234);
  EXPECT_EQ(v.manufacturer, "Morvik AB");
  EXPECT_EQ(v.productName, "Orla Tessa");
  EXPECT_EQ(v.serialNumber, "SN42");
  EXPECT_EQ(v.interfaceName, "Main");
  EXPECT_EQ(v.interfaceNumber, 1);
  EXPECT_EQ(v.interfaceKind, 0u);
  EXPECT_EQ(v.interfaceDescription, "Orla Tessa main interface");
  EXPECT_EQ(v.firmwareVersion, 112);
  EXPECT_EQ(v.firmwareBuild, 228);
  EXPECT_EQ(v.firmwareKind, 4);
  EXPECT_EQ(v.buildKind, 1);
  EXPECT_EQ(v.vendorValue0, 0x1111);
  EXPECT_EQ(v.vendorValue1, 0x2222);
  EXPECT_EQ(v.maxPacketSize, 0x0000A801u);

  const CUSBDeviceInfo info(0, v);
  EXPECT_TRUE(info.Matches({4, 0}));
  // Within row 0 the product id decides: 4 has no events, while the default 3 has them.
  EXPECT_FALSE(DeviceHasEvents(Row0, info.GetProductId()));
}

TEST_F(Identity, TheRequestsGoOutInOrderWithTheirSetupPackets) {
  Query();
  const Bytes none;
  // Builds the 8-byte USB setup packet with its 16-bit fields low byte first: value 0x0302 (string
  // descriptor 2) becomes 02 03, and index 0x0409 (US English) becomes 09 04.
  auto setup = [](std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint16_t length) {
    return Bytes{type,
                 request,
                 std::uint8_t(value),
                 std::uint8_t(value >> 8),
                 std::uint8_t(index),
                 std::uint8_t(index >> 8),
                 std::uint8_t(length),
                 std::uint8_t(length >> 8)};
  };
  // Each string is read twice, first its 2-byte header for the length, then the whole descriptor:
  // "Orla Tessa" takes 2 + 2 * 10 = 22 bytes, "Main" and "SN42" 2 + 2 * 4 = 10. The interface
  // number, 1, is the index field of both 0xC1 requests, so it has to be fetched before them.
  const std::vector<std::pair<std::uint32_t, Bytes>> expected = {
      {0x222080, none},
      {0x222100, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}},
      {0x2220C0, none},
      {0x222100, {0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0x02, 0x00}},
      {0x222100, {0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0x14, 0x00}}, // "Morvik AB": 2 + 2 * 9
      {0x2220C4, none},
      {0x222100, setup(0x80, 6, 0x0302, 0x0409, 2)},
      {0x222100, setup(0x80, 6, 0x0302, 0x0409, 22)},
      {0x2220CC, none},
      {0x222100, setup(0x80, 6, 0x0304, 0x0409, 2)},
      {0x222100, setup(0x80, 6, 0x0304, 0x0409, 10)},
      {0x2220D0, none},
      {0x222100, {0xC1, 0x09, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}},
      {0x222100, {0xC1, 0x06, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x00}},
      {0x222100, {0xC0, 0x08, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}},
      {0x222100, setup(0xC0, 4, 0, 0, 2)},
      {0x222100, setup(0xC0, 5, 0, 0, 2)},
      {0x2220C8, none},
      {0x222100, setup(0x80, 6, 0x0303, 0x0409, 2)},
      {0x222100, setup(0x80, 6, 0x0303, 0x0409, 10)},
      {0x222100, setup(0xC0, 2, 0, 0, 2)},
      {0x222100, setup(0xC0, 3, 0, 0, 2)},
      {0x222100, setup(0xC0, 1, 0, 0, 2)},
      {0x222100, setup(0xC0, 0, 0, 0, 2)},
  };
  const auto log = m_device.GetRequestLog();
  // Stops here on a different count, because the loop indexes both lists by the same position.
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].ioctlCode, expected[i].first) << "request " << i;
    EXPECT_EQ(log[i].input, expected[i].second) << "request " << i;
  }
}

TEST_F(Identity, ADeviceThatAnswersNothingKeepsTheRowsDefaults) {
  // These are all seven control codes that appear in the expected request sequence, so no query
  // gets an answer.
  for (std::uint32_t code : {0x222080u, 0x222100u, 0x2220C0u, 0x2220C4u, 0x2220C8u, 0x2220CCu, 0x2220D0u})
    m_device.SetIoctlReply(code, Sim::SimReply::Stall());
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.productId, 3u);
  EXPECT_EQ(v.productName, "Morvik Generic USB Driver");
  EXPECT_EQ(v.interfaceName, "Control");
  EXPECT_EQ(v.manufacturer, "Morvik AB");
  EXPECT_EQ(v.serialNumber, "(unknown)");
  EXPECT_EQ(v.interfaceDescription, "(unknown)");
  EXPECT_EQ(v.interfaceKind, 0xFFFFu);
  EXPECT_EQ(v.firmwareVersion, 0xFFFF);
  EXPECT_EQ(v.maxPacketSize, 0u);

  const CUSBDeviceInfo info(0, v);
  EXPECT_FALSE(info.Matches({4, 0}));
  // A silent device in this row therefore counts as having events, through its default product id
  // 3.
  EXPECT_TRUE(DeviceHasEvents(Row0, info.GetProductId()));
}

TEST_F(Identity, OnlyTheFailingDescriptorKeepsItsDefault) {
  // Value 0x0100 selects the device descriptor, the source of both vendor and product id; the
  // strings and vendor requests do not depend on it.
  m_device.SetControlReply(0x80, 6, 0x0100, Sim::SimReply::Stall());
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.productId, 3u);
  EXPECT_EQ(v.vendorId, 0xFFFF);
  EXPECT_EQ(v.productName, "Orla Tessa");
  EXPECT_EQ(v.firmwareVersion, 112);
}

TEST_F(Identity, AShortDeviceDescriptorIsNotReadBeyondItsEnd) {
  // The first byte claims 18 bytes but only 10 arrive. The vendor id 0x1234 is complete at offset
  // 8, yet it stays at its default too: a short descriptor is dropped whole.
  m_device.SetControlReply(0x80, 6, 0x0100, Sim::SimReply::Bytes({18, 1, 0, 2, 0xFF, 0, 0, 64, 0x34, 0x12}));
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.productId, 3u);
  EXPECT_EQ(v.vendorId, 0xFFFF);
}

TEST_F(Identity, ARowThreeDeviceHasNoEventsWhateverItReports) {
  auto id = Instrument();
  id.productId = 3;
  CTestDevice stagio(USBInterfaceClasses[3].guid, "stagio", id);
  ASSERT_TRUE(stagio.Plug());
  USBDeviceInfoValues v = USBDeviceInfoValues::Defaults(USBInterfaceClasses[3]);
  QueryDevice(stagio.GetPath(), v);
  EXPECT_EQ(v.productId, 3u);
  EXPECT_FALSE(DeviceHasEvents(USBInterfaceClasses[3], v.productId));
  // The same product id has events in row 0, so the row alone makes the difference.
  EXPECT_TRUE(DeviceHasEvents(Row0, v.productId));
}

TEST_F(Identity, AFailingInterfaceNumberSkipsBothInterfaceRequests) {
  m_device.SetIoctlReply(0x2220D0, Sim::SimReply::Stall());
  const USBDeviceInfoValues v = Query();
  // Both requests need the interface number in their index field, so without it neither is sent.
  EXPECT_FALSE(AskedForInterfaceRequests());
  EXPECT_EQ(v.interfaceNumber, 0xFFFF);
  EXPECT_EQ(v.interfaceKind, 0xFFFFu);
  EXPECT_EQ(v.interfaceDescription, "(unknown)");
  EXPECT_EQ(v.firmwareVersion, 112); // the rest goes on
}

TEST_F(Identity, StringDescriptorsTakeTheLowByteOfEachUnit) {
  // The leading 0x0A is the total length: 2 header bytes plus four 2-byte units. The unit 41 00
  // gives 'A'.
  m_device.SetControlReply(0x80, 6, 0x0302,
                           Sim::SimReply::Bytes({0x0A, 0x03, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00, 0x44, 0x00}));
  EXPECT_EQ(Query().productName, "ABCD");
}

// Covers two kinds of failure, a stalled request and one that succeeds with no data. The product
// name, read between these two strings, still arrives.
TEST_F(Identity, AMissingStringDescriptorKeepsItsDefault) {
  m_device.SetControlReply(0x80, 6, 0x0301, Sim::SimReply::Stall());   // manufacturer
  m_device.SetControlReply(0x80, 6, 0x0303, Sim::SimReply::Bytes({})); // serial: nothing comes back
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.manufacturer, "Morvik AB");
  EXPECT_EQ(v.serialNumber, "(unknown)");
  EXPECT_EQ(v.productName, "Orla Tessa");
}

TEST_F(Identity, ADescriptionWithoutAZeroIsCutTo254Bytes) {
  // Fills all 255 bytes the request asks for, with no terminator among them; the last byte is
  // given up.
  m_device.SetControlReply(0xC1, 6, 0, Sim::SimReply::Bytes(Bytes(255, 'x')));
  EXPECT_EQ(Query().interfaceDescription, std::string(254, 'x'));

  // With a zero present, the text ends there and the bytes after it are ignored.
  m_device.SetControlReply(0xC1, 6, 0, Sim::SimReply::Bytes({'o', 'k', 0, 'z', 'z'}));
  EXPECT_EQ(Query().interfaceDescription, "ok");
}

TEST_F(Identity, AShortVendorAnswerKeepsTheDefault) {
  // The single byte 0x70 is 112, the low half of the real version, but two bytes are required, so
  // the field stays 0xFFFF. The next two replies are likewise half the length asked for.
  m_device.SetControlReply(0xC0, 4, 0, Sim::SimReply::Bytes({0x70}));
  m_device.SetControlReply(0xC0, 8, 0, Sim::SimReply::Bytes({0x00, 0x10}));
  m_device.SetControlReply(0xC1, 9, 0, Sim::SimReply::Bytes({0x01}));
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.firmwareVersion, 0xFFFF);
  EXPECT_EQ(v.maxPacketSize, 0u);
  EXPECT_EQ(v.interfaceKind, 0xFFFFu);
  EXPECT_EQ(v.firmwareBuild, 228);
}

TEST_F(Identity, ADeviceHeldByAnotherConnectionIsKnownByItsDefaultsOnly) {
  Platform::DeviceHandle holder = Platform::OpenDevice(m_device.GetPath(), Platform::OpenMode::Overlapped);
  ASSERT_NE(holder, Platform::InvalidDevice);
  // Cleared after the holder has opened the device, so that anything logged from here on comes
  // from the query.
  m_device.ClearRequestLog();
  const USBDeviceInfoValues v = Query();
  EXPECT_EQ(v.productId, 3u);
  EXPECT_EQ(v.productName, "Morvik Generic USB Driver");
  EXPECT_TRUE(m_device.GetRequestLog().empty());
  Platform::CloseDevice(holder);
}

#ifndef _WIN32
// The order of a class's members and the trust in the bus root are the virtual bus's own.
TEST_F(Identity, DevicePathsFollowTheMemberOrder) {
  // Plugged after "orla" yet listed before it: an index does not follow plug order, and a new
  // arrival can shift the index of a device already there.
  CTestDevice early(Row0.guid, "aaa");
  ASSERT_TRUE(early.Plug());
  std::string path;
  ASSERT_TRUE(GetDevicePath(Row0.guid, 0, path));
  EXPECT_EQ(path, early.GetPath());
  ASSERT_TRUE(GetDevicePath(Row0.guid, 1, path));
  EXPECT_EQ(path, m_device.GetPath());
  // An index past the last member returns false, which is how a caller finds the end of the list.
  EXPECT_FALSE(GetDevicePath(Row0.guid, 2, path));
  EXPECT_FALSE(GetDevicePath(USBInterfaceClasses[1].guid, 0, path));

  // Presence depends on both class and path: the same path under another class is not found.
  EXPECT_TRUE(IsDevicePresent(Row0.guid, m_device.GetPath()));
  EXPECT_FALSE(IsDevicePresent(USBInterfaceClasses[1].guid, m_device.GetPath()));
  early.Unplug();
  EXPECT_FALSE(IsDevicePresent(Row0.guid, early.GetPath()));

  // A bus root that others may enter lists nothing.
  std::filesystem::permissions(m_bus.GetPath(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  // The device is still plugged and was found by the same call above, so only the changed
  // permission accounts for the result.
  EXPECT_FALSE(IsDevicePresent(Row0.guid, m_device.GetPath()));
  EXPECT_FALSE(GetDevicePath(Row0.guid, 0, path));
}
#endif
