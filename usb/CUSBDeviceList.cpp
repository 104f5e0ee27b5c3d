#include "usb/CUSBDeviceList.h"

namespace Ostra::USB {

std::size_t CUSBDeviceList::Find(const std::string& devicePath) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].devicePath == devicePath)
            return i;
    }
    return NotFound;
}

void CUSBDeviceList::Append(const std::string& devicePath, const Platform::Guid& interfaceClass)
{
    m_entries.push_back(USBKnownDevice{devicePath, interfaceClass});
}

void CUSBDeviceList::SetClass(std::size_t index, const Platform::Guid& interfaceClass)
{
    m_entries.at(index).interfaceClass = interfaceClass;
}

bool CUSBDeviceList::Erase(const std::string& devicePath)
{
    const std::size_t index = Find(devicePath);
    if (index == NotFound)
        return false;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

} // namespace Ostra::USB
