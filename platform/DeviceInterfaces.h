#pragma once
// Listing the present device interfaces of an interface class (SetupDiGetClassDevs with
// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE and SetupDiEnumDeviceInterfaces on Windows).

#include "platform/Guid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

} // namespace Platform
