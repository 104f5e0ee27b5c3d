#pragma once
#include <cstdint>

// One section descriptor of block 0's header (44 bytes on the image, big-endian).
struct CBinSection {
  static constexpr uint32_t kDescriptorSize = 44;

  char name[4] = {};
  uint32_t offset = 0;         // from the start of block 0
  uint32_t size = 0;           // unpacked size
  uint32_t address = 0;        // load address in the instrument's memory
  uint32_t checksum = 0;       // of the unpacked bytes
  uint32_t packedSize = 0;     // 0: the section is stored unpacked
  uint32_t packedChecksum = 0; // of the stored bytes

  // Reads one descriptor from kDescriptorSize bytes.
  static CBinSection Decode(const uint8_t* p);

  bool HasValidName() const;
  bool IsCode() const;
  bool IsCompressed() const { return packedSize != 0; }
  // The bytes the image stores for this section and the checksum they must have.
  uint32_t StoredLength() const { return IsCompressed() ? packedSize : size; }
  uint32_t StoredChecksum() const { return IsCompressed() ? packedChecksum : checksum; }
};
