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

// Any thread. The program's context, made (with its event thread) on first use; null when the
// system has no USB to offer (the source then lists nothing). Lives until the process ends.
libusb_context* Context();

// Any thread. The maker's interfaces present now, each with its instance (bus and device address:
// a device that re-enumerates gets a new address). Opens nothing.
std::vector<DeviceInterfaceList::Member> ListMembers();

// Any thread. notice runs on libusb's event thread at every arrival or removal of a USB device;
// it must only post. Returns an id for RemoveHotplugListener, after which notice never runs
// again.
int AddHotplugListener(std::function<void()> notice);
void RemoveHotplugListener(int id);

// What the source needs of one of the maker's interfaces, read from its descriptors.
struct InterfaceFacts {
  std::uint8_t number = 0;
  std::uint8_t stringIndex = 0; // iInterface
  std::uint8_t bulkIn = 0;
  std::uint8_t bulkOut = 0;
  std::uint8_t interruptIn = 0; // 0: none
  std::uint16_t bulkOutMaxPacket = 0;
};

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
