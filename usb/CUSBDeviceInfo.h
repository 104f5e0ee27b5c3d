#pragma once
// The identity of one attached device, and the selector with which a port names the device it
// wants.

#include "usb/USBInterfaceClass.h"

#include <cstdint>
#include <string>

namespace Ostra::USB {

// The values identification fills in; each keeps its default when its source fails.
struct USBDeviceInfoValues {
  std::uint32_t productId = 0;
  std::uint32_t interfaceKind = 0xFFFF;
  std::uint16_t interfaceNumber = 0xFFFF;
  std::uint16_t vendorId = 0xFFFF;
  std::uint16_t firmwareVersion = 0xFFFF;
  std::uint16_t firmwareBuild = 0xFFFF;
  std::uint16_t firmwareKind = 0xFFFF;
  std::uint16_t buildKind = 0xFFFF;
  std::uint16_t vendorValue0 = 0xFFFF;
  std::uint16_t vendorValue1 = 0xFFFF;
  std::uint32_t maxPacketSize = 0;
  std::string manufacturer = "Morvik AB";
  std::string productName;
  std::string serialNumber = "(unknown)";
  std::string interfaceName;
  std::string interfaceDescription = "(unknown)";

  // The defaults of a device found in this row of the interface-class table.
  static USBDeviceInfoValues Defaults(const USBInterfaceClass& row);
};

// {productId, interfaceKind[, serialNumber]}; AnyValue in either number matches every value, and
// an empty serial number every instrument. With a serial number a port stays bound to that one
// instrument across its restarts, whichever slot it comes back in and whatever else arrives first.
struct USBDeviceSelector {
  static constexpr std::int32_t AnyValue = -2;
  std::int32_t productId;
  std::int32_t interfaceKind;
  std::string serialNumber{};
};

// Interface kinds, firmware kinds and build kinds with a name of their own.
enum USBInterfaceKind : std::uint32_t {
  INTERFACE_KIND_MAIN = 0,
  INTERFACE_KIND_TRACE = 1,
  INTERFACE_KIND_DSP_MONITOR = 2
};
enum USBFirmwareKind : std::uint16_t { FIRMWARE_KIND_OS = 0, FIRMWARE_KIND_TEST = 1, FIRMWARE_KIND_UPDATE = 4 };
enum USBBuildKind : std::uint16_t { BUILD_KIND_RELEASE = 0, BUILD_KIND_DEBUG = 1 };

// Read-only after creation; owned by the device's slot.
class CUSBDeviceInfo {
public:
  CUSBDeviceInfo(std::uint8_t slot, const USBDeviceInfoValues& values) : m_slot(slot), m_values(values) {}

  std::uint8_t GetSlot() const { return m_slot; }
  std::uint32_t GetProductId() const { return m_values.productId; }
  std::uint32_t GetInterfaceKind() const { return m_values.interfaceKind; }
  std::uint16_t GetInterfaceNumber() const { return m_values.interfaceNumber; }
  std::uint16_t GetVendorId() const { return m_values.vendorId; }
  std::uint16_t GetFirmwareVersion() const { return m_values.firmwareVersion; }
  std::uint16_t GetFirmwareBuild() const { return m_values.firmwareBuild; }
  std::uint16_t GetFirmwareKind() const { return m_values.firmwareKind; }
  std::uint16_t GetBuildKind() const { return m_values.buildKind; }
  std::uint32_t GetMaxPacketSize() const { return m_values.maxPacketSize; }
  const std::string& GetManufacturer() const { return m_values.manufacturer; }
  const std::string& GetProductName() const { return m_values.productName; }
  const std::string& GetSerialNumber() const { return m_values.serialNumber; }
  const std::string& GetInterfaceName() const { return m_values.interfaceName; }
  const std::string& GetInterfaceDescription() const { return m_values.interfaceDescription; }

  bool Matches(const USBDeviceSelector& selector) const;

  // Diagnostics only: every field, one per line, the coded ones by name.
  std::string Describe() const;

private:
  std::uint8_t m_slot;
  USBDeviceInfoValues m_values;
};

} // namespace Ostra::USB
