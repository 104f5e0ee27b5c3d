#include "image/CBinFile.h"

#include "image/BigEndian.h"
#include "image/ByteSum16.h"

namespace {
constexpr uint32_t kChecksumStart = 8; // the header checksum covers offsets 8 to 723
constexpr uint32_t kErasedLength = 8;  // an erased header starts with this many 0xFF bytes
constexpr uint32_t kSectionCountOffset = 19;
constexpr uint32_t kSectionsOffset = 20;
constexpr uint8_t kBinFileKind = 1;
} // namespace

CBinFile::CBinFile(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {
  if (!HasHeader())
    return;
  m_version = ReadBE16(data);
  m_kind = data[2];
  m_build = ReadBE16(data + 4);
  m_headerChecksum = ReadBE16(data + 6);
  m_sectionCount = data[kSectionCountOffset];
  for (int i = 0; i < kMaxSections; ++i)
    m_sections[i] = CBinSection::Decode(data + kSectionsOffset + CBinSection::kDescriptorSize * i);
}

int CBinFile::UsedSections() const { return m_sectionCount < kMaxSections ? m_sectionCount : kMaxSections; }

uint32_t CBinFile::FindCodeSection() const {
  uint32_t address = kNoCodeSection;
  bool found = false;
  for (int i = 0; i < UsedSections(); ++i) {
    if (!m_sections[i].IsCode())
      continue;
    if (found)
      return kNoCodeSection;
    found = true;
    address = m_sections[i].address;
  }
  return address;
}

bool CBinFile::Verify() const {
  if (!HasHeader())
    return false;

  bool erased = true;
  for (uint32_t i = 0; i < kErasedLength; ++i)
    erased = erased && m_data[i] == 0xFF;
  if (erased)
    return false;

  const uint16_t sum = ByteSum16(m_data + kChecksumStart, kHeaderSize - kChecksumStart);
  if (m_headerChecksum != uint16_t(~sum))
    return false;
  if (m_kind != kBinFileKind)
    return false;
  // More descriptors than the header holds would mean reading past it.
  if (m_sectionCount > kMaxSections)
    return false;
  if (FindCodeSection() == kNoCodeSection)
    return false;

  for (int i = 0; i < m_sectionCount; ++i) {
    const CBinSection& s = m_sections[i];
    if (!s.HasValidName())
      return false;
    // A section that reaches past block 0 cannot be summed without reading outside it.
    if (uint64_t(s.offset) + s.StoredLength() > m_size)
      return false;
    // Writers store the 32-bit complement of the 32-bit sum; only the low 16 bits are compared.
    const uint16_t sectionSum = ByteSum16(m_data + s.offset, s.StoredLength());
    if (uint16_t(~sectionSum) != uint16_t(s.StoredChecksum()))
      return false;
  }
  return true;
}
