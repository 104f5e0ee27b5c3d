#pragma once
// A device-interface class identifier: the 128-bit value that names a class of device interfaces.

#include <array>
#include <cstdint>
#include <string>

namespace Platform {

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::array<std::uint8_t, 8> data4;

  // Lower case, no braces: "c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4". Any thread.
  std::string ToString() const;

  friend bool operator==(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && a.data4 == b.data4;
  }
  friend bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }
};

} // namespace Platform
