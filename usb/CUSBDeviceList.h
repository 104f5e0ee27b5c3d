#pragma once
// The device paths the manager has seen, in the order it first saw them, each with the interface
// class it was listed in. A path stays here, with or without a slot, until its port is removed.
// GUI thread only.

#include "platform/Guid.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Ostra::USB {

struct USBKnownDevice {
    std::string devicePath;
    Platform::Guid interfaceClass;
};

class CUSBDeviceList {
public:
    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

    // Paths are compared byte for byte.
    bool IsKnown(const std::string& devicePath) const { return Find(devicePath) != NotFound; }
    std::size_t Find(const std::string& devicePath) const;
    void Append(const std::string& devicePath, const Platform::Guid& interfaceClass);
    void SetClass(std::size_t index, const Platform::Guid& interfaceClass);
    // False when the path is not in the list.
    bool Erase(const std::string& devicePath);

    std::size_t GetCount() const { return m_entries.size(); }
    const USBKnownDevice& GetEntry(std::size_t index) const { return m_entries.at(index); }

private:
    std::vector<USBKnownDevice> m_entries;
};

} // namespace Ostra::USB
