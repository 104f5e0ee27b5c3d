#pragma once
// The requests the maker's USB driver takes, the same whoever answers them (the driver itself, the
// libusb backend or a simulated device), and the standard USB requests its control transfer
// carries for the identification.

#include <cstddef>
#include <cstdint>

namespace Platform {

// I/O control codes (device type 0x22, buffered, any access), always waited for.
constexpr std::uint32_t IoctlRegisterEvent = 0x222000;     // in: event, 4 bytes
constexpr std::uint32_t IoctlUnregisterEvent = 0x222004;   // in: event, 4 bytes
constexpr std::uint32_t IoctlReadInterrupt = 0x22200C;     // out: one report, 0 bytes = none waiting
constexpr std::uint32_t IoctlIdentify = 0x222080;          // out: up to IdentifyAnswerSize bytes
constexpr std::uint32_t IoctlManufacturerIndex = 0x2220C0; // out: 1 byte string index
constexpr std::uint32_t IoctlProductIndex = 0x2220C4;
constexpr std::uint32_t IoctlSerialIndex = 0x2220C8;
constexpr std::uint32_t IoctlInterfaceIndex = 0x2220CC;
constexpr std::uint32_t IoctlInterfaceNumber = 0x2220D0; // out: 2 bytes, little-endian
constexpr std::uint32_t IoctlControlTransfer = 0x222100; // in: setup packet (+ data stage out); out: data stage in

constexpr std::size_t InterruptReportSize = 16;
constexpr std::size_t IdentifyAnswerSize = 255;

// The setup packet of a control transfer (USB 2.0 layout, little-endian words).
constexpr std::size_t SetupPacketSize = 8;

// Standard USB: request types (direction IN), GET_DESCRIPTOR and the descriptors it reads.
constexpr std::uint8_t RequestTypeStandardDeviceIn = 0x80;
constexpr std::uint8_t RequestTypeVendorDeviceIn = 0xC0;
constexpr std::uint8_t RequestTypeVendorInterfaceIn = 0xC1;
constexpr std::uint8_t RequestGetDescriptor = 6;
constexpr std::uint8_t DescriptorTypeDevice = 1;
constexpr std::uint8_t DescriptorTypeString = 3;
constexpr std::uint8_t DeviceDescriptorSize = 18;
constexpr std::size_t StringDescriptorMaxSize = 255; // its length is one byte
constexpr std::uint16_t LanguageEnglishUS = 0x0409;

} // namespace Platform
