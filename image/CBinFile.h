#pragma once
#include "image/CBinSection.h"

#include <cstdint>

// Block 0 of the image (the "OS BinFile"): a 724-byte header with version, build, a header
// checksum and up to sixteen section descriptors, then the sections' bytes. Points into the
// image; copies nothing.
class CBinFile {
public:
  static constexpr uint32_t kHeaderSize = 724;
  static constexpr int kMaxSections = 16;
  static constexpr uint32_t kNoCodeSection = 0xFFFFFFFF;

  // data: the first byte of block 0; size: the block's length. A block too short to hold the
  // header is kept with every field zero and never verifies.
  CBinFile(const uint8_t* data, uint32_t size);

  // Checks the header checksum, the kind, the one "CODE" section and every section's bytes.
  bool Verify() const;

  // The address of the one "CODE" section, or kNoCodeSection when there is none or more
  // than one.
  uint32_t FindCodeSection() const;

  uint16_t GetVersion() const { return m_version; }
  uint8_t GetKind() const { return m_kind; }
  uint16_t GetBuild() const { return m_build; }
  uint16_t GetHeaderChecksum() const { return m_headerChecksum; }
  uint8_t GetSectionCount() const { return m_sectionCount; }
  // Descriptor i, 0 to kMaxSections - 1 (also those beyond the section count).
  const CBinSection& GetSection(int i) const { return m_sections[i]; }
  const uint8_t* GetData() const { return m_data; }
  uint32_t GetSize() const { return m_size; }

private:
  bool HasHeader() const { return m_size >= kHeaderSize && m_data != nullptr; }
  int UsedSections() const;

  const uint8_t* m_data;
  uint32_t m_size;
  uint16_t m_version = 0;
  uint8_t m_kind = 0;
  uint16_t m_build = 0;
  uint16_t m_headerChecksum = 0;
  uint8_t m_sectionCount = 0;
  CBinSection m_sections[kMaxSections];
};
