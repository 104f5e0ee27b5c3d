#pragma once
// The driver's four device-interface classes with the defaults of a device found in each.

#include "platform/Guid.h"

#include <array>
#include <cstdint>

namespace Ostra::USB {

struct USBInterfaceClass {
  Platform::Guid guid;
  std::uint32_t defaultProductId;
  const char* defaultProductName;
  const char* defaultInterfaceName;
  bool hasEvents; // the class's devices announce interrupt reports through an event
};

constexpr std::size_t USBInterfaceClassCount = 4;

// Rows 0 to 3, always visited in this order.
extern const std::array<USBInterfaceClass, USBInterfaceClassCount> USBInterfaceClasses;

// Whether a device of this row whose identified product id is productId has events: the row
// says so, except for products 4 and 5, which never have.
bool DeviceHasEvents(const USBInterfaceClass& row, std::uint32_t productId);

} // namespace Ostra::USB
