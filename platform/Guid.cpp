/*
 * Formats a GUID as 36 lower-case characters, zero-padded and split by four hyphens; the buffer's
 * 37th byte holds the terminating zero.
 */
#include "platform/Guid.h"

#include <cstdio>

namespace Platform {

std::string Guid::ToString() const {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(data1),
                static_cast<unsigned>(data2), static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3],
                data4[4], data4[5], data4[6], data4[7]);
  return text;
}

} // namespace Platform
