#include "platform/DeviceInterfaces.h"
#include "platform/windows/Win32.h"

#include <setupapi.h>

namespace Platform {

namespace {

GUID ToSystem(const Guid& guid) {
  GUID system;
  system.Data1 = guid.data1;
  system.Data2 = guid.data2;
  system.Data3 = guid.data3;
  for (std::size_t i = 0; i < guid.data4.size(); ++i)
    system.Data4[i] = guid.data4[i];
  return system;
}

// The device path of one member of the listing, or false with the system's error.
bool MemberPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& member, std::string& path) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(set, &member, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
    return false;
  std::vector<unsigned char> storage(size);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &member, detail, size, nullptr, nullptr))
    return false;
  path = detail->DevicePath;
  return true;
}

} // namespace

std::unique_ptr<DeviceInterfaceList> DeviceInterfaceList::Open(const Guid& interfaceClass) {
  CountListing();
  const GUID guid = ToSystem(interfaceClass);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    Windows::FailWithSystemError();
    return nullptr;
  }
  std::vector<Member> members;
  ErrorCode error = ERROR_NO_MORE_ITEMS;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA member{};
    member.cbSize = sizeof member;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &member)) {
      error = ::GetLastError();
      break;
    }
    std::string path;
    if (!MemberPath(set, member, path)) {
      error = ::GetLastError();
      break;
    }
    // The driver's interfaces carry no identity of one plugging-in that a listing could read;
    // a device that left is told by its handle failing with Error::DeviceGone instead.
    members.push_back(Member{std::move(path), DeviceInstance{}});
  }
  SetupDiDestroyDeviceInfoList(set);
  if (error != ERROR_NO_MORE_ITEMS) {
    Windows::Fail(error);
    return nullptr;
  }
  return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(members)));
}

// The driver lists only its own interfaces: a foreign device on the socket is not its to tell of.
std::optional<UnmatchedDevice> FindUnmatchedDevice(const std::string&) { return std::nullopt; }

// SetupAPI is part of the system and always there.
std::string TakeUsbUnavailableReason() { return std::string(); }

bool DeviceInterfaceList::EverRegistered(const Guid& interfaceClass) {
  // Without DIGCF_PRESENT the listing holds every interface the class ever had on this computer:
  // an installed driver that has served a device at least once left its interface registered.
  const GUID guid = ToSystem(interfaceClass);
  HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE)
    return true;
  SP_DEVICE_INTERFACE_DATA member{};
  member.cbSize = sizeof member;
  const bool found = SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &member) != FALSE;
  const bool cannotTell = !found && ::GetLastError() != ERROR_NO_MORE_ITEMS;
  SetupDiDestroyDeviceInfoList(set);
  return found || cannotTell;
}

} // namespace Platform
