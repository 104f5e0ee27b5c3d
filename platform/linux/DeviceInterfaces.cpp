#include "platform/DeviceInterfaces.h"
#include "platform/SystemError.h"
#include "platform/linux/VirtualBus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

namespace Platform {

namespace {
std::atomic<std::uint64_t> g_listings{0};
} // namespace

std::uint64_t DeviceInterfaceList::GetListingCount()
{
    return g_listings.load();
}

DeviceInterfaceList::DeviceInterfaceList(std::vector<Member> members) : m_members(std::move(members))
{
    m_byPath.reserve(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i)
        m_byPath.emplace(m_members[i].path, i);
}

std::unique_ptr<DeviceInterfaceList> DeviceInterfaceList::Open(const Guid& interfaceClass)
{
    g_listings.fetch_add(1);
    const std::string root = VirtualBus::BusRoot();
    const std::string folder = root + "/" + interfaceClass.ToString();
    std::vector<Member> members;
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
    // Bytewise: std::string compares as unsigned chars, and every path shares the folder.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.path < b.path; });
    return std::unique_ptr<DeviceInterfaceList>(new DeviceInterfaceList(std::move(members)));
}

bool DeviceInterfaceList::GetMember(std::size_t index, std::string& path) const
{
    const Member* member = GetEntry(index);
    if (!member) {
        SetLastError(Error::NoMoreItems);
        return false;
    }
    path = member->path;
    return true;
}

const DeviceInterfaceList::Member* DeviceInterfaceList::GetEntry(std::size_t index) const
{
    return index < m_members.size() ? &m_members[index] : nullptr;
}

const DeviceInterfaceList::Member* DeviceInterfaceList::Find(const std::string& path) const
{
    auto it = m_byPath.find(path);
    return it == m_byPath.end() ? nullptr : &m_members[it->second];
}

} // namespace Platform
