/*
 * Supplies a device's starting identity, decides whether a port's selector fits it, and prints it
 * for diagnostics. Defaults takes what the interface-class table knows; a CUSBDeviceInfo later
 * holds its own copy of the finished values, on which Matches and Describe work. The name
 * functions serve Describe alone, while matching compares the raw numbers.
 */
#include "usb/CUSBDeviceInfo.h"

#include <cstdio>

namespace Ostra::USB {

namespace {

// Keeps the number visible: a firmware kind of 3 prints as "Unknown (3)", one still at its default
// as "Unknown (65535)".
std::string Unknown(unsigned value) { return "Unknown (" + std::to_string(value) + ")"; }

std::string InterfaceKindName(std::uint32_t kind) {
  switch (kind) {
  case INTERFACE_KIND_MAIN:
    return "Main";
  case INTERFACE_KIND_TRACE:
    return "Trace";
  case INTERFACE_KIND_DSP_MONITOR:
    return "DSP Monitor";
  default:
    return Unknown(kind);
  }
}

std::string FirmwareKindName(std::uint16_t kind) {
  switch (kind) {
  case FIRMWARE_KIND_OS:
    return "OS";
  case FIRMWARE_KIND_TEST:
    return "Test";
  case FIRMWARE_KIND_UPDATE:
    return "Update";
  default:
    return Unknown(kind);
  }
}

std::string BuildKindName(std::uint16_t kind) {
  switch (kind) {
  case BUILD_KIND_RELEASE:
    return "Release";
  case BUILD_KIND_DEBUG:
    return "Debug";
  default:
    return Unknown(kind);
  }
}

// Pads to at least four digits, so 5 becomes "0x0005"; a full 32-bit value needs ten characters
// and the terminator, which fits.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

} // namespace

// Fields not set here keep their initializers from the struct, such as 0xFFFF or "(unknown)".
USBDeviceInfoValues USBDeviceInfoValues::Defaults(const USBInterfaceClass& row) {
  USBDeviceInfoValues values;
  values.productId = row.defaultProductId;
  values.productName = row.defaultProductName;
  values.interfaceName = row.defaultInterfaceName;
  return values;
}

bool CUSBDeviceInfo::Matches(const USBDeviceSelector& selector) const {
  auto matches = [](std::int32_t wanted, std::uint32_t actual) {
    // The sign test guards the cast: -1 would become 0xFFFFFFFF and could equal a real value. With
    // it, a negative number other than AnyValue matches nothing.
    return wanted == USBDeviceSelector::AnyValue || (wanted >= 0 && static_cast<std::uint32_t>(wanted) == actual);
  };
  // A device whose serial number could not be read still holds "(unknown)", so a selector naming a
  // real one passes it over.
  return matches(selector.productId, m_values.productId) && matches(selector.interfaceKind, m_values.interfaceKind) &&
         (selector.serialNumber.empty() || selector.serialNumber == m_values.serialNumber);
}

std::string CUSBDeviceInfo::Describe() const {
  const USBDeviceInfoValues& v = m_values;
  std::string text;
  auto line = [&text](const char* name, const std::string& value) {
    text += name;
    text += ": ";
    text += value;
    text += "\n";
  };
  line("Slot", std::to_string(m_slot));
  line("Product", v.productName + " (" + Hex(v.productId) + ")");
  line("Manufacturer", v.manufacturer + " (" + Hex(v.vendorId) + ")");
  line("Serial number", v.serialNumber);
  line("Interface", v.interfaceName + ", number " + std::to_string(v.interfaceNumber) + ", kind " +
                        InterfaceKindName(v.interfaceKind));
  line("Interface description", v.interfaceDescription);
  line("Firmware", FirmwareKindName(v.firmwareKind) + " version " + std::to_string(v.firmwareVersion) + " build " +
                       std::to_string(v.firmwareBuild) + ", " + BuildKindName(v.buildKind));
  line("Vendor values", std::to_string(v.vendorValue0) + ", " + std::to_string(v.vendorValue1));
  line("Maximum packet size", std::to_string(v.maxPacketSize));
  return text;
}

} // namespace Ostra::USB
