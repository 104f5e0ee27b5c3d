/*
 * Keeps device paths in the order first seen and still finds one by hash. The vector holds the
 * entries and the map each path's position in it, so whatever moves an entry must also correct the
 * map. An index from Find therefore holds only until the next Erase or EraseIf.
 */
#include "usb/CUSBDeviceList.h"

namespace Ostra::USB {

std::size_t CUSBDeviceList::Find(const std::string& devicePath) const {
  auto it = m_index.find(devicePath);
  return it == m_index.end() ? NotFound : it->second;
}

// A known path keeps its class and instance; SetClass and SetInstance change those.
void CUSBDeviceList::Append(const std::string& devicePath, const Platform::Guid& interfaceClass,
                            const Platform::DeviceInstance& instance) {
  if (IsKnown(devicePath))
    return;
  m_index.emplace(devicePath, m_entries.size());
  m_entries.push_back(USBKnownDevice{devicePath, interfaceClass, instance});
}

// An index out of range, NotFound included, makes at() throw std::out_of_range.
void CUSBDeviceList::SetClass(std::size_t index, const Platform::Guid& interfaceClass) {
  m_entries.at(index).interfaceClass = interfaceClass;
}

void CUSBDeviceList::SetInstance(std::size_t index, const Platform::DeviceInstance& instance) {
  m_entries.at(index).instance = instance;
}

bool CUSBDeviceList::Erase(const std::string& devicePath) {
  const std::size_t index = Find(devicePath);
  if (index == NotFound)
    return false;
  // The map goes first, as devicePath may refer to the string inside the entry erased next.
  m_index.erase(devicePath);
  m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
  // Only entries behind the gap moved: erasing index 1 of 4 renumbers those now at 1 and 2.
  Reindex(index);
  return true;
}

std::size_t CUSBDeviceList::EraseIf(const std::function<bool(const USBKnownDevice&)>& gone) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (gone(m_entries[i])) {
      m_index.erase(m_entries[i].devicePath);
      continue;
    }
    // Until something is erased both indexes agree, and moving an entry onto itself could lose its
    // path.
    if (kept != i)
      m_entries[kept] = std::move(m_entries[i]);
    ++kept;
  }
  const std::size_t erased = m_entries.size() - kept;
  m_entries.resize(kept);
  if (erased)
    Reindex(0);
  return erased;
}

void CUSBDeviceList::Reindex(std::size_t from) {
  for (std::size_t i = from; i < m_entries.size(); ++i)
    m_index[m_entries[i].devicePath] = i;
}

} // namespace Ostra::USB
