#pragma once
// Listing the present device interfaces of an interface class (SetupDiGetClassDevs with
// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE and SetupDiEnumDeviceInterfaces on Windows).

#include "platform/Guid.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// A snapshot of a class's present interfaces, taken when it is made, in the platform's member
// order. Any thread; one object per thread.
class DeviceInterfaceList {
public:
    // Lists the class now. Null and the last error when the listing fails; a class with no
    // devices is an empty list, not a failure.
    static std::unique_ptr<DeviceInterfaceList> Open(const Guid& interfaceClass);

    std::size_t GetCount() const { return m_paths.size(); }

    // The device path of member index; false with Error::NoMoreItems past the last member.
    bool GetMember(std::size_t index, std::string& path) const;

private:
    explicit DeviceInterfaceList(std::vector<std::string> paths) : m_paths(std::move(paths)) {}
    std::vector<std::string> m_paths;
};

} // namespace Platform
