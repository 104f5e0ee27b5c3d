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

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
// keeps no thread or descriptor of it. The context is null when the system has no USB to offer
// (libusb_init failed, say in a sandbox): the source then lists nothing, says why once on the
// standard error, and tries again at the next listing.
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
// Any thread. The device on the socket of a member path ("usb:3-1.4:0") when it is not the
// maker's; opens nothing.
std::optional<UnmatchedDevice> FindUnmatchedDevice(const std::string& path);
// Any thread. libusb's reason when it could not start, once for each time it stopped starting;
// empty otherwise.
std::string TakeUnavailableReason();
// Tests: the function that makes the context in place of libusb_init (null: libusb_init), so that
// a test can make it fail as a sandbox does.
using InitFunction = int (*)(libusb_context** context);
void SetInitFunction(InitFunction init);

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
  std::uint8_t configuration = 0; // bConfigurationValue of the active configuration
  std::uint8_t number = 0;
  std::uint8_t stringIndex = 0; // iInterface
  std::uint8_t bulkIn = 0;
  std::uint8_t bulkOut = 0;
  std::uint8_t interruptIn = 0; // 0: none
  std::uint16_t bulkOutMaxPacket = 0;
  std::uint16_t interruptMaxPacket = 0;
};

// Whether a bulk OUT transfer whose length is a whole number of the pipe's packets is followed by
// a zero-length packet. Off by default: the maker's Windows driver, which the instrument's
// firmware was written against, sends none; the firmware reads a message's length from its
// header. On for firmware that waits for the zero-length packet: MORVIK_USB_ZERO_PACKET=1 in the
// environment when the program starts, or SetZeroLengthPackets. Any thread.
bool ZeroLengthPackets();
void SetZeroLengthPackets(bool on);

// When the device (bus and address: an enumeration) arrived while the source listened; none for
// one that was there before.
std::optional<std::chrono::steady_clock::time_point> ArrivalOf(libusb_device* device);
// Whether the device is still in libusb's list and in sysfs under the same address: after a
// transfer error, tells an unplugged device from a transient fault. Opens nothing.
bool IsPresent(libusb_device* device);
// Whether a kernel driver other than usbfs (ours, through libusb) holds the interface, by its
// sysfs "driver" link: such an interface belongs to the system (a sound or MIDI function, say) and
// is neither listed nor detached.
bool HeldByKernelDriver(const std::string& socket, int configuration, int interfaceNumber);
// A sysfs string attribute as udev matches it: trailing blanks do not count.
std::string TrimTrailingBlanks(std::string text);

// Whether the udev rule that lets the logged-in user open the maker's devices is installed (in
// one of udev's rule folders). Tests may point the search at folders of their own.
bool UdevRuleInstalled();
void SetUdevRuleFolders(std::vector<std::string> folders);
constexpr const char* UdevRuleName = "70-morvik-orla-tessa.rules";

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
