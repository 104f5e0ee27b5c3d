#include "platform/DeviceInterfaces.h"
#include "platform/SystemError.h"
#include "platform/linux/VirtualBus.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace Platform {

std::unique_ptr<DeviceInterfaceList> DeviceInterfaceList::Open(const Guid& interfaceClass)
{
    const std::string root = VirtualBus::BusRoot();
    const std::string folder = root + "/" + interfaceClass.ToString();
    std::vector<std::string> paths;
    // A bus that someone else could write to reads as empty: nobody may plant a device there.
    if (!VirtualBus::IsTrustedFolder(root) || !VirtualBus::IsTrustedFolder(folder))
        return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(paths)));

    DIR* directory = opendir(folder.c_str());
    if (!directory) {
        if (errno == ENOENT)
            return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(paths)));
        SetLastError(errno);
        return nullptr;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (!VirtualBus::IsDeviceName(name))
            continue;
        struct stat info {};
        if (lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            names.push_back(std::move(name));
    }
    closedir(directory);
    std::sort(names.begin(), names.end()); // bytewise: std::string compares as unsigned chars
    for (const std::string& name : names)
        paths.push_back(folder + "/" + name);
    return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(paths)));
}

bool DeviceInterfaceList::GetMember(std::size_t index, std::string& path) const
{
    if (index >= m_paths.size()) {
        SetLastError(Error::NoMoreItems);
        return false;
    }
    path = m_paths[index];
    return true;
}

} // namespace Platform
