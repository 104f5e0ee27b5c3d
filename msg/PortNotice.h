#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Something the transport found while it waited for the device, for the owner to hear of: no USB
// to be had at all, or a device it does not take for the instrument on the socket the instrument
// left (never opened), and that device gone again.
struct PortNotice {
  enum class Kind { UsbUnavailable, ForeignDevice, ForeignDeviceGone };
  Kind kind = Kind::UsbUnavailable;
  std::string reason; // UsbUnavailable: the system's words
  // ForeignDevice: what the system's records say of it, and the vendor ids the build takes.
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
  std::vector<uint16_t> listedVendorIds;
};
