#include "platform/libusb/LibUsbSource.h"

// "0x1234,0x5678", or nothing: the build's list of the maker's vendor ids.
#ifndef MORVIK_USB_VENDOR_IDS
#define MORVIK_USB_VENDOR_IDS
#endif

namespace Platform::LibUsb {

const std::vector<std::uint16_t>& ListedVendorIds() {
  static const std::vector<std::uint16_t> ids{MORVIK_USB_VENDOR_IDS};
  return ids;
}

} // namespace Platform::LibUsb
