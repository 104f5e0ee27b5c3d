#pragma once
// The maker's USB kernel driver as the USB library sees it: its device-interface classes, its
// pipes and its I/O control requests, named in one place.

#include "platform/DriverRequests.h"
#include "platform/Guid.h"
#include "usb/USBInterfaceGuids.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Ostra::USB {

// Device-interface classes, in the order they are searched: the maker's three, set when the
// build is configured (usb/CMakeLists.txt), ...
// ... and the bulk-transfer sample class of the Windows driver kit.
constexpr Platform::Guid GUID_USB_BULK_SAMPLE{
    0x00873fdf, 0x61a8, 0x11d1, {0xaa, 0x5e, 0x00, 0xc0, 0x4f, 0xb1, 0x72, 0x8b}};

// Pipes.
constexpr std::size_t BulkReadSize = 49152; // one bulk IN read outstanding per port
using Platform::InterruptReportSize;        // one interrupt IN report
// The smallest packet of the packet link the pipes carry: a 16-byte header and a 2-byte CRC.
constexpr std::size_t SmallestPacketSize = 18;

// I/O control codes.
constexpr std::uint32_t IOCTL_REGISTER_EVENT = Platform::IoctlRegisterEvent;
constexpr std::uint32_t IOCTL_UNREGISTER_EVENT = Platform::IoctlUnregisterEvent;
constexpr std::uint32_t IOCTL_READ_INTERRUPT = Platform::IoctlReadInterrupt;
constexpr std::uint32_t IOCTL_IDENTIFY = Platform::IoctlIdentify; // its answer is ignored
constexpr std::uint32_t IOCTL_MANUFACTURER_INDEX = Platform::IoctlManufacturerIndex;
constexpr std::uint32_t IOCTL_PRODUCT_INDEX = Platform::IoctlProductIndex;
constexpr std::uint32_t IOCTL_SERIAL_INDEX = Platform::IoctlSerialIndex;
constexpr std::uint32_t IOCTL_INTERFACE_INDEX = Platform::IoctlInterfaceIndex;
constexpr std::uint32_t IOCTL_INTERFACE_NUMBER = Platform::IoctlInterfaceNumber;
constexpr std::uint32_t IOCTL_CONTROL_TRANSFER = Platform::IoctlControlTransfer;

using Platform::IdentifyAnswerSize;

// Control requests of the identification.
constexpr std::uint8_t REQUEST_TYPE_STANDARD_DEVICE_IN = Platform::RequestTypeStandardDeviceIn;
constexpr std::uint8_t REQUEST_TYPE_VENDOR_DEVICE_IN = Platform::RequestTypeVendorDeviceIn;
constexpr std::uint8_t REQUEST_TYPE_VENDOR_INTERFACE_IN = Platform::RequestTypeVendorInterfaceIn;
constexpr std::uint8_t REQUEST_GET_DESCRIPTOR = Platform::RequestGetDescriptor;
// wValue of GET_DESCRIPTOR: the type in the high byte, the index in the low byte.
constexpr std::uint16_t DESCRIPTOR_DEVICE = Platform::DescriptorTypeDevice << 8;
constexpr std::uint16_t DESCRIPTOR_STRING = Platform::DescriptorTypeString << 8;
constexpr std::uint16_t LANGUAGE_ENGLISH_US = Platform::LanguageEnglishUS;
constexpr std::uint16_t DEVICE_DESCRIPTOR_SIZE = Platform::DeviceDescriptorSize;
constexpr std::size_t STRING_DESCRIPTOR_BUFFER = Platform::StringDescriptorMaxSize;

// Vendor requests to the device (wLength 2, except the maximum packet size: 4).
enum USBDeviceRequest : std::uint8_t {
  DEVICE_REQUEST_VENDOR_VALUE_0 = 0,
  DEVICE_REQUEST_VENDOR_VALUE_1 = 1,
  DEVICE_REQUEST_FIRMWARE_KIND = 2,
  DEVICE_REQUEST_BUILD_KIND = 3,
  DEVICE_REQUEST_FIRMWARE_VERSION = 4,
  DEVICE_REQUEST_FIRMWARE_BUILD = 5,
  DEVICE_REQUEST_MAX_PACKET_SIZE = 8,
};
// Vendor requests to the interface (wIndex = interface number).
enum USBInterfaceRequest : std::uint8_t {
  INTERFACE_REQUEST_DESCRIPTION = 6, // wLength 255: 8-bit text
  INTERFACE_REQUEST_KIND = 9,        // wLength 2
};
constexpr std::size_t InterfaceDescriptionSize = 255;

// The setup packet of a control transfer (USB 2.0 layout, little-endian words).
struct USBSetupPacket {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;

  std::array<std::uint8_t, Platform::SetupPacketSize> Bytes() const {
    return {requestType,
            request,
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(index),
            static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8)};
  }
};

} // namespace Ostra::USB
