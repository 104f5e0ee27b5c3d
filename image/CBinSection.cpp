/*
 * Decode reads the first 28 of a descriptor's 44 bytes; the name checks work on exactly four
 * characters, as name has no terminator.
 */
#include "image/CBinSection.h"

#include "image/BigEndian.h"

#include <cstring>

CBinSection CBinSection::Decode(const uint8_t* p) {
  CBinSection s;
  std::memcpy(s.name, p, sizeof s.name);
  s.offset = ReadBE32(p + 4);
  s.size = ReadBE32(p + 8);
  s.address = ReadBE32(p + 12);
  s.checksum = ReadBE32(p + 16);
  s.packedSize = ReadBE32(p + 20);
  s.packedChecksum = ReadBE32(p + 24);
  return s;
}

// Accepts printable ASCII only, so a short name padded with zeros fails.
bool CBinSection::HasValidName() const {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E)
      return false;
  }
  return true;
}

bool CBinSection::IsCode() const { return std::memcmp(name, "CODE", sizeof name) == 0; }
