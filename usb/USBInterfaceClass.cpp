/*
 * Holds the table of device-interface classes and decides from a row and a product id whether a
 * device has events.
 */
#include "usb/USBInterfaceClass.h"
#include "usb/USBDriverInterface.h"

namespace Ostra::USB {

namespace {
constexpr std::uint32_t ProductNoEventsA = 4;
constexpr std::uint32_t ProductNoEventsB = 5;
} // namespace

const std::array<USBInterfaceClass, USBInterfaceClassCount> USBInterfaceClasses{{
    {GUID_USB_GENERIC, 3, "Morvik Generic USB Driver", "Control", true},
    {GUID_USB_TRACE, 0xFFFF, "Morvik Generic Trace USB Driver", "Trace", true},
    {GUID_USB_LEGACY, 2, "Orla Patchwork", "Control", true},
    {GUID_USB_BULK_SAMPLE, 1, "Orla Stagio", "Control", false},
}};

// In a row with hasEvents, product 3 gives true and product 5 false; without hasEvents the product
// does not matter.
bool DeviceHasEvents(const USBInterfaceClass& row, std::uint32_t productId) {
  return row.hasEvents && productId != ProductNoEventsA && productId != ProductNoEventsB;
}

} // namespace Ostra::USB
