#pragma once
// Listing the present device interfaces of an interface class (SetupDiGetClassDevs with
// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE and SetupDiEnumDeviceInterfaces on Windows).

#include "platform/Guid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform {

// Which plugging-in of a device a listed interface is: a device that leaves and comes back under
// the same path, however fast, is another instance. Compared, never interpreted.
struct DeviceInstance {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;

  bool operator==(const DeviceInstance& other) const { return volume == other.volume && number == other.number; }
  bool operator!=(const DeviceInstance& other) const { return !(*this == other); }
};

// A snapshot of a class's present interfaces, taken when it is made, in the platform's member
// order. Any thread; one object per thread.
class DeviceInterfaceList {
public:
  struct Member {
    std::string path;
    DeviceInstance instance;
  };

  // Lists the class now, reading the system's listing once. Null and the last error when the
  // listing fails; a class with no devices is an empty list, not a failure.
  static std::unique_ptr<DeviceInterfaceList> Open(const Guid& interfaceClass);

  // Whether an interface of the class was ever registered on this computer, present now or not
  // (Windows: the listing without DIGCF_PRESENT): false means that no driver of the class has
  // ever served a device here. True where the system cannot tell, and on Linux, where the virtual
  // bus and libusb need no driver. Not counted as a listing. Any thread.
  static bool EverRegistered(const Guid& interfaceClass);

  // Diagnostics and tests: how many listings this process has made so far.
  static std::uint64_t GetListingCount();

  std::size_t GetCount() const { return m_members.size(); }

  // The device path of member index; false with Error::NoMoreItems past the last member.
  bool GetMember(std::size_t index, std::string& path) const;
  // Member index with its instance; null past the last member.
  const Member* GetEntry(std::size_t index) const;
  // The member with exactly this path; null when there is none. Constant time.
  const Member* Find(const std::string& path) const;

private:
  explicit DeviceInterfaceList(std::vector<Member> members);
  // Each backend's Open counts itself here.
  static void CountListing();
  std::vector<Member> m_members;
  std::unordered_map<std::string, std::size_t> m_byPath;
};

// A device on the socket that a member's path names which the listings do not take as the maker's
// (on real USB: its manufacturer is not the maker's and the build does not list its vendor id),
// such as one that came where an instrument left. It is never opened; what is known of it is read
// from the system's own records.
struct UnmatchedDevice {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer; // empty when the device names none
  std::string product;
  std::vector<std::uint16_t> listedVendorIds; // the vendor ids this build takes as the maker's
};

// Any thread. The unmatched device on path's socket now; none when the socket is empty or holds a
// device the listings take, or where the platform cannot tell (the virtual bus, Windows).
std::optional<UnmatchedDevice> FindUnmatchedDevice(const std::string& path);

// Any thread. Why the system's USB could not be reached by the listings (libusb could not start),
// told once for each time it stops being reachable; empty otherwise. The listings try again each
// time, so that USB offered later is found.
std::string TakeUsbUnavailableReason();

} // namespace Platform
