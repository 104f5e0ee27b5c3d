#pragma once
// Real USB devices through libusb, beside the virtual bus: the program's one libusb context with
// its event thread, the listing of the maker's interfaces and the hot-plug notices. Internal to
// the platform layer; besides libusb it reads only sysfs, so that it can serve other systems.
//
// Which devices are the maker's: those whose manufacturer string, read from sysfs without opening
// the device, is the maker's name, and those whose vendor id the build lists
// (MORVIK_USB_VENDOR_IDS). No other device is ever opened. Each vendor-specific interface of such
// a device with a bulk IN and a bulk OUT endpoint is one member of the driver's generic class.

#include "platform/DeviceInterfaces.h"
#include "platform/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device;

namespace Platform::LibUsb {

// The class the maker's interfaces are listed under: the driver's generic interface class.
extern const Guid GenericInterfaceClass;

// A member's path: "usb:" bus "-" port chain ":" interface number, e.g. "usb:3-1.4:0". It names
// the socket, not the plugging-in: an instrument that re-enumerates on the same socket comes back
// under the same path, as a new instance.
constexpr const char* PathPrefix = "usb:";
bool IsUsbPath(const std::string& path);

class Source;

// The program's one libusb context with its event thread, shared by whoever uses it: a hidden
// window that listens for hot-plug notices, a listing while it runs, an open device. Made on first
// use and ended with its last user, so that a program that lets go of USB (its manager destroyed)
// keeps no thread or descriptor of it. The context is null when the system has no USB to offer:
// the source then lists nothing.
class ContextUse {
public:
  ContextUse();
  ~ContextUse();
  ContextUse(const ContextUse&) = delete;
  ContextUse& operator=(const ContextUse&) = delete;
  libusb_context* Get() const;

private:
  std::shared_ptr<Source> m_source;
};

// Any thread. The maker's interfaces present now, each with its instance (bus and device address:
// a device that re-enumerates gets a new address). Opens nothing.
std::vector<DeviceInterfaceList::Member> ListMembers();

// Hot-plug notices while it exists: notice runs on libusb's event thread at every arrival or
// removal of a USB device and must only post; it never runs again once the listener is destroyed.
class HotplugListener {
public:
  explicit HotplugListener(std::function<void()> notice);
  ~HotplugListener();
  HotplugListener(const HotplugListener&) = delete;
  HotplugListener& operator=(const HotplugListener&) = delete;

private:
  ContextUse m_use;
  int m_id = 0;
};

// What the source needs of one of the maker's interfaces, read from its descriptors.
struct InterfaceFacts {
  std::uint8_t number = 0;
  std::uint8_t stringIndex = 0; // iInterface
  std::uint8_t bulkIn = 0;
  std::uint8_t bulkOut = 0;
  std::uint8_t interruptIn = 0; // 0: none
  std::uint16_t bulkOutMaxPacket = 0;
};

// The vendor ids the build lists (MORVIK_USB_VENDOR_IDS). Defined in a file of its own, the one
// that build setting reaches, so that a test program can link a list of its own instead.
const std::vector<std::uint16_t>& ListedVendorIds();
// Whether the device is the maker's (sysfs manufacturer or a listed vendor id). Opens nothing.
bool IsMakersDevice(libusb_device* device);
// The device's vendor-specific interfaces with a bulk IN and a bulk OUT endpoint, from its active
// configuration as the system has it; none when that cannot be read or makes no sense.
std::vector<InterfaceFacts> MakerInterfaces(libusb_device* device);
// The device's bus and port chain as a member path's middle part ("3-1.4"); empty for a root
// hub or when the system does not tell.
std::string SocketName(libusb_device* device);

// The sysfs name of a device ("3-1.4"), from its bus and port chain.
std::string SysfsName(std::uint8_t bus, const std::vector<std::uint8_t>& ports);

} // namespace Platform::LibUsb
