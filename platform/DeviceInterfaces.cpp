// What every backend's listing shares: its members in order, found by path.

#include "platform/DeviceInterfaces.h"
#include "platform/SystemError.h"

#include <atomic>

namespace Platform {

namespace {
// Shared by the whole process and atomic, since lists may be opened on several threads at once.
std::atomic<std::uint64_t> g_listings{0};
} // namespace

std::uint64_t DeviceInterfaceList::GetListingCount() { return g_listings.load(); }

void DeviceInterfaceList::CountListing() { g_listings.fetch_add(1); }

DeviceInterfaceList::DeviceInterfaceList(std::vector<Member> members) : m_members(std::move(members)) {
  m_byPath.reserve(m_members.size());
  // The map stores positions in m_members, so the vector must keep its order from here on. If a
  // path occurs twice, emplace keeps the first, and Find returns that member.
  for (std::size_t i = 0; i < m_members.size(); ++i)
    m_byPath.emplace(m_members[i].path, i);
}

bool DeviceInterfaceList::GetMember(std::size_t index, std::string& path) const {
  const Member* member = GetEntry(index);
  if (!member) {
    // Only this accessor sets the last error; GetEntry and Find signal a miss by null alone, and
    // path keeps its old value.
    SetLastError(Error::NoMoreItems);
    return false;
  }
  path = member->path;
  return true;
}

// The pointer refers into this list and must not outlive it.
const DeviceInterfaceList::Member* DeviceInterfaceList::GetEntry(std::size_t index) const {
  return index < m_members.size() ? &m_members[index] : nullptr;
}

const DeviceInterfaceList::Member* DeviceInterfaceList::Find(const std::string& path) const {
  auto it = m_byPath.find(path);
  return it == m_byPath.end() ? nullptr : &m_members[it->second];
}

} // namespace Platform
