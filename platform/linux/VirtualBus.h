#pragma once
// The virtual USB bus: where device sockets live and the wire format of a connection. Shared by
// the host side (this folder) and the device side (sim/). Linux only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform::VirtualBus {

// Link operations (first byte of every datagram).
enum Op : std::uint8_t {
  OpIoctl = 0x01,
  OpBulkOut = 0x02,
  OpBulkIn = 0x03,
  OpCancel = 0x04,
  OpReply = 0x81,
  OpOpened = 0x82,
  OpBusy = 0x83,
  OpInterrupt = 0x84,
};

constexpr std::size_t HeaderSize = 8; // op, three zero bytes, u32 tag
constexpr std::size_t StatusSize = 4; // i32 status after a REPLY's header
constexpr std::size_t MaxDatagram = 65552;
constexpr std::size_t MaxNameLength = 64;

// The bus root: $MORVIK_USB_BUS, else $XDG_RUNTIME_DIR/morvik-usb, else /tmp/morvik-usb-<uid>;
// made absolute. Any thread.
std::string BusRoot();

// A device name the bus accepts: [A-Za-z0-9._-]{1,64}, not starting with a dot.
bool IsDeviceName(const std::string& name);

// True when path is a directory owned by this user that grants nothing to group or others.
bool IsTrustedFolder(const std::string& path);

// Makes the folder (and missing parents) with mode 0700 if it is absent. False and errno on
// failure.
bool EnsureFolder(const std::string& path);

// The class folder of a class (lower-case GUID text) under the current bus root.
std::string ClassFolder(const std::string& classText);

// Little-endian fields of the link.
inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A datagram's header.
std::vector<std::uint8_t> MakeHeader(Op op, std::uint32_t tag);

} // namespace Platform::VirtualBus
