// The known-device list on its own.

#include "usb/CUSBDeviceList.h"
#include "usb/USBDriverInterface.h"

#include <gtest/gtest.h>

using namespace Ostra::USB;

TEST(DeviceList, KeepsPathsInTheOrderFirstSeenAndComparesThemExactly) {
  CUSBDeviceList list;
  list.Append("/bus/a", GUID_USB_GENERIC);
  list.Append("/bus/b", GUID_USB_TRACE);
  list.Append("/bus/c", GUID_USB_GENERIC);
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_TRUE(list.IsKnown("/bus/b"));
  // Paths are compared as plain text: a change of case or a trailing slash makes another device.
  EXPECT_FALSE(list.IsKnown("/bus/B"));
  EXPECT_FALSE(list.IsKnown("/bus/b/"));
  EXPECT_EQ(list.Find("/bus/c"), 2u);
  EXPECT_EQ(list.Find("/bus/x"), CUSBDeviceList::NotFound);

  // SetClass addresses an entry by its position, here "/bus/b" at 1.
  list.SetClass(1, GUID_USB_LEGACY);
  EXPECT_EQ(list.GetEntry(1).interfaceClass, GUID_USB_LEGACY);

  // Erasing closes the gap, so "/bus/b" moves from position 1 to 0; positions kept from before an
  // Erase are stale.
  EXPECT_TRUE(list.Erase("/bus/a"));
  EXPECT_FALSE(list.Erase("/bus/a"));
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetEntry(0).devicePath, "/bus/b");
  EXPECT_EQ(list.GetEntry(1).devicePath, "/bus/c");
}
