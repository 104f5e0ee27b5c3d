#include "platform/DeviceInterfaces.h"
#include "platform/SystemError.h"
#include "platform/libusb/LibUsbSource.h"
#include "platform/linux/VirtualBus.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace Platform {

std::unique_ptr<DeviceInterfaceList> DeviceInterfaceList::Open(const Guid& interfaceClass) {
  CountListing();
  const std::string root = VirtualBus::BusRoot();
  const std::string folder = root + "/" + interfaceClass.ToString();
  // The maker's devices on real USB belong to the generic class, beside those of the virtual bus;
  // their paths ("usb:...") sort after the bus's absolute ones.
  std::vector<Member> members;
  if (interfaceClass == LibUsb::GenericInterfaceClass)
    members = LibUsb::ListMembers();
  // A bus that someone else could write to reads as empty: nobody may plant a device there.
  if (!VirtualBus::IsTrustedFolder(root) || !VirtualBus::IsTrustedFolder(folder))
    return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(members)));

  DIR* directory = opendir(folder.c_str());
  if (!directory) {
    if (errno == ENOENT)
      return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(members)));
    SetLastError(errno);
    return nullptr;
  }
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (!VirtualBus::IsDeviceName(name))
      continue;
    std::string path = folder + "/" + name;
    struct stat info {};
    // The socket file is the device: its inode tells one plugging-in from the next.
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
      members.push_back(Member{std::move(path), DeviceInstance{info.st_dev, info.st_ino}});
  }
  closedir(directory);
  // Bytewise: std::string compares as unsigned chars.
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.path < b.path; });
  return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(members)));
}

std::optional<UnmatchedDevice> FindUnmatchedDevice(const std::string& path) {
  if (!LibUsb::IsUsbPath(path))
    return std::nullopt;
  return LibUsb::FindUnmatchedDevice(path);
}

std::string TakeUsbUnavailableReason() { return LibUsb::TakeUnavailableReason(); }

bool DeviceInterfaceList::EverRegistered(const Guid&) { return true; }

} // namespace Platform
