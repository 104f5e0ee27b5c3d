// The maker's devices by the vendor ids a build lists. This program links the list of a build
// made with MORVIK_USB_VENDOR_IDS=0x0ACE,0x7A11 (see CMakeLists.txt) in place of the platform's
// empty one, and plugs devices that name their maker in sysfs or not.

#include "platform/DeviceInterfaces.h"
#include "platform/libusb/LibUsbSource.h"
#include "tests/libusb/UsbTestEnvironment.h"
#include "tests/libusb/emu/CEmulatedUsbDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace UsbEmu;

const RunInWrapper g_wrapper;

TEST(LibUsbVendorIds, ADeviceOfAListedVendorIsTheMakersWhateverItsSysfsSaysAndNoOtherIs) {
  Testbed();
  ASSERT_EQ(Platform::LibUsb::ListedVendorIds(), (std::vector<std::uint16_t>{0x0ACE, 0x7A11}));

  struct Case {
    std::uint16_t vendorId;
    const char* sysfsManufacturer;
    bool listed;
  };
  // The unlisted ones are plugged first: once the last listed one is seen, so are they.
  const Case cases[] = {
      {0x1234, "", false},                      // no maker named, vendor not listed
      {0x0ACF, "Other Instruments Ltd", false}, // next to a listed id
      {0x0ACE, "", true},                       // listed, no maker named
      {0x7A11, "Other Instruments Ltd", true},  // listed, another maker named
      {0x1234, "Morvik AB", true},              // the maker named, vendor not listed
  };
  std::vector<std::unique_ptr<CEmulatedUsbDevice>> devices;
  for (const Case& c : cases) {
    EmulatedDeviceSpec spec;
    spec.port = static_cast<int>(devices.size()) + 1;
    spec.sysfsManufacturer = c.sysfsManufacturer;
    spec.identity.vendorId = c.vendorId;
    devices.push_back(std::make_unique<CEmulatedUsbDevice>(Testbed(), spec));
    devices.back()->Plug();
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string path = "usb:" + devices[i]->GetSysfsName() + ":0";
    if (cases[i].listed) {
      EXPECT_TRUE(Eventually([&] { return IsListed(path); })) << path;
    }
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string path = "usb:" + devices[i]->GetSysfsName() + ":0";
    EXPECT_EQ(IsListed(path), cases[i].listed) << path;
    if (!cases[i].listed) {
      EXPECT_EQ(devices[i]->GetCounters().ioctls, 0u) << path;
    }
  }
}

} // namespace
