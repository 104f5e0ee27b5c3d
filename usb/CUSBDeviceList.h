#pragma once
// The device paths the manager has seen, in the order it first saw them, each with the interface
// class it was listed in and the instance of the device it last saw there. A path stays here while
// its device is present: with a slot until its port is removed, without one until the device is
// given a slot or is no longer listed. GUI thread only.

#include "platform/DeviceInterfaces.h"
#include "platform/Guid.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra::USB {

struct USBKnownDevice {
  std::string devicePath;
  Platform::Guid interfaceClass;
  Platform::DeviceInstance instance;
};

class CUSBDeviceList {
public:
  static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

  // Paths are compared byte for byte; finding one takes constant time.
  bool IsKnown(const std::string& devicePath) const { return Find(devicePath) != NotFound; }
  std::size_t Find(const std::string& devicePath) const;
  void Append(const std::string& devicePath, const Platform::Guid& interfaceClass,
              const Platform::DeviceInstance& instance = {});
  void SetClass(std::size_t index, const Platform::Guid& interfaceClass);
  void SetInstance(std::size_t index, const Platform::DeviceInstance& instance);
  // False when the path is not in the list.
  bool Erase(const std::string& devicePath);
  // Erases every entry for which gone holds, in one sweep; returns how many went.
  std::size_t EraseIf(const std::function<bool(const USBKnownDevice&)>& gone);

  std::size_t GetCount() const { return m_entries.size(); }
  const USBKnownDevice& GetEntry(std::size_t index) const { return m_entries.at(index); }

private:
  void Reindex(std::size_t from);

  std::vector<USBKnownDevice> m_entries;
  std::unordered_map<std::string, std::size_t> m_index;
};

} // namespace Ostra::USB
