/*
 * Checks the interface-class table and the record that describes one device, without a manager or
 * a simulated bus. The table's rows supply the defaults that USBDeviceInfoValues::Defaults copies
 * into a set of values, and CUSBDeviceInfo wraps such values together with a slot number.
 * Selectors are then matched against records, and Describe turns coded fields into text. Rows are
 * addressed by position throughout, so reordering the table breaks these tests.
 */
#include "usb/CUSBDeviceInfo.h"
#include "usb/USBDriverInterface.h"

#include <gtest/gtest.h>

using namespace Ostra::USB;

TEST(USBInterfaceClass, TableRowsAndTheirFolders) {
  ASSERT_EQ(USBInterfaceClasses.size(), 4u);
  const char* folders[] = {"c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4", "b8e3dcc7-2f97-4fb6-beb4-66b7933f2781",
                           "6e77d5bc-1268-4a65-a5f2-596ae66ae7e2", "00873fdf-61a8-11d1-aa5e-00c04fb1728b"};
  struct Expected {
    std::uint32_t productId;
    const char* productName;
    const char* interfaceName;
    bool events;
  } rows[] = {
      {3, "Morvik Generic USB Driver", "Control", true},
      {0xFFFF, "Morvik Generic Trace USB Driver", "Trace", true},
      {2, "Orla Patchwork", "Control", true},
      {1, "Orla Stagio", "Control", false},
  };
  // Each row is compared field by field at its own index, so a swap of two rows fails even if the
  // set of rows stays the same.
  for (std::size_t i = 0; i < 4; ++i) {
    const USBInterfaceClass& row = USBInterfaceClasses[i];
    EXPECT_EQ(row.guid.ToString(), folders[i]);
    EXPECT_EQ(row.defaultProductId, rows[i].productId);
    EXPECT_STREQ(row.defaultProductName, rows[i].productName);
    EXPECT_STREQ(row.defaultInterfaceName, rows[i].interfaceName);
    EXPECT_EQ(row.hasEvents, rows[i].events);
  }
}

// The answer depends on both the row's flag and the product: product 3 has events in row 0 but not
// in row 3, whose flag is false.
TEST(USBInterfaceClass, ProductsFourAndFiveAndRowThreeHaveNoEvents) {
  const auto& generic = USBInterfaceClasses[0];
  const auto& sample = USBInterfaceClasses[3];
  EXPECT_TRUE(DeviceHasEvents(generic, 3));
  EXPECT_FALSE(DeviceHasEvents(generic, 4));
  EXPECT_FALSE(DeviceHasEvents(generic, 5));
  EXPECT_TRUE(DeviceHasEvents(generic, 6));
  // Row 2 has its event flag set, so the false result here comes from product 4 alone.
  EXPECT_FALSE(DeviceHasEvents(USBInterfaceClasses[2], 4));
  for (std::uint32_t product : {1u, 3u, 4u, 6u})
    EXPECT_FALSE(DeviceHasEvents(sample, product));
}

TEST(USBDeviceInfoValues, DefaultsOfARow) {
  const USBDeviceInfoValues v = USBDeviceInfoValues::Defaults(USBInterfaceClasses[1]);
  EXPECT_EQ(v.productId, 0xFFFFu);
  EXPECT_EQ(v.productName, "Morvik Generic Trace USB Driver");
  EXPECT_EQ(v.interfaceName, "Trace");
  // Numeric fields without a row default hold 0xFFFF, but the packet size starts at 0.
  EXPECT_EQ(v.interfaceKind, 0xFFFFu);
  EXPECT_EQ(v.interfaceNumber, 0xFFFF);
  EXPECT_EQ(v.firmwareVersion, 0xFFFF);
  EXPECT_EQ(v.firmwareBuild, 0xFFFF);
  EXPECT_EQ(v.firmwareKind, 0xFFFF);
  EXPECT_EQ(v.buildKind, 0xFFFF);
  EXPECT_EQ(v.vendorValue0, 0xFFFF);
  EXPECT_EQ(v.vendorValue1, 0xFFFF);
  EXPECT_EQ(v.maxPacketSize, 0u);
  EXPECT_EQ(v.manufacturer, "Morvik AB");
  EXPECT_EQ(v.serialNumber, "(unknown)");
  EXPECT_EQ(v.interfaceDescription, "(unknown)");
}

TEST(USBDeviceSelector, Matches) {
  auto record = [](std::uint32_t productId, std::uint32_t interfaceKind) {
    USBDeviceInfoValues v;
    v.productId = productId;
    v.interfaceKind = interfaceKind;
    return CUSBDeviceInfo(0, v);
  };
  // In a selector -2 accepts whatever value the record has, while other numbers must be equal. So
  // {4, -2} takes product 4 with kind 0xFFFF, and {4, 0} refuses it. -1 is no wildcard and does
  // not equal a stored 0xFFFF either.
  struct Case {
    USBDeviceSelector selector;
    std::uint32_t productId, interfaceKind;
    bool matches;
  } cases[] = {
      {{-2, -2}, 4, 0, true}, {{-2, -2}, 3, 0xFFFF, true},  {{4, -2}, 4, 1, true},      {{4, -2}, 4, 0xFFFF, true},
      {{4, -2}, 3, 0, false}, {{4, 0}, 4, 0, true},         {{4, 0}, 4, 0xFFFF, false}, {{4, 0}, 3, 0, false},
      {{-2, 1}, 5, 1, true},  {{-1, -2}, 0xFFFF, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record(c.productId, c.interfaceKind).Matches(c.selector), c.matches)
        << c.selector.productId << "," << c.selector.interfaceKind << " vs " << c.productId << "," << c.interfaceKind;
  }
}

TEST(USBDeviceSelector, ASerialNumberMatchesThatInstrumentOnly) {
  USBDeviceInfoValues v;
  v.productId = 4;
  v.interfaceKind = 0;
  v.serialNumber = "OT-000002";
  const CUSBDeviceInfo record(0, v);
  // An empty serial puts no condition on the record. Otherwise the whole string must be equal:
  // "OT-00000" is a prefix of the record's serial and "OT-0000022" extends it, and both are
  // refused.
  struct Case {
    const char* serial;
    bool matches;
  } cases[] = {{"", true}, {"OT-000002", true}, {"OT-000001", false}, {"OT-00000", false}, {"OT-0000022", false}};
  for (const Case& c : cases)
    EXPECT_EQ(record.Matches({4, 0, c.serial}), c.matches) << c.serial;
  // A matching serial does not make up for a wrong product: the conditions add up.
  EXPECT_FALSE(record.Matches({5, 0, "OT-000002"}));
}

TEST(CUSBDeviceInfo, DescribeNamesTheCodedFields) {
  USBDeviceInfoValues v = USBDeviceInfoValues::Defaults(USBInterfaceClasses[0]);
  v.interfaceKind = 2;
  v.firmwareKind = 4;
  v.buildKind = 1;
  const std::string named = CUSBDeviceInfo(3, v).Describe();
  EXPECT_NE(named.find("DSP Monitor"), std::string::npos);
  EXPECT_NE(named.find("Update"), std::string::npos);
  EXPECT_NE(named.find("Debug"), std::string::npos);
  EXPECT_NE(named.find("Morvik Generic USB Driver"), std::string::npos);

  v.interfaceKind = 0xFFFF;
  v.firmwareKind = 7;
  v.buildKind = 0xFFFF;
  const std::string unknown = CUSBDeviceInfo(3, v).Describe();
  // Codes without a name are printed in decimal, 0xFFFF as 65535. Two fields hold 0xFFFF here, so
  // this search passes when either of them is printed that way.
  EXPECT_NE(unknown.find("Unknown (65535)"), std::string::npos);
  EXPECT_NE(unknown.find("Unknown (7)"), std::string::npos);
}
