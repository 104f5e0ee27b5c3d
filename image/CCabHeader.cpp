#include "image/CCabHeader.h"

#include "image/BigEndian.h"

void CCabHeader::Parse(const uint8_t* data, uint32_t size) {
  m_data = data;
  m_imageSize = size;
  for (int i = 0; i < kEntryCount; ++i) {
    if (data != nullptr && size >= kTableSize) {
      m_offset[i] = ReadBE32(data + 8 * i);
      m_size[i] = ReadBE32(data + 8 * i + 4);
    } else {
      m_offset[i] = 0;
      m_size[i] = 0;
    }
  }
}

bool CCabHeader::IsUsed(int i) const { return m_offset[i] != kUnused && m_size[i] != 0 && m_size[i] != kUnused; }

bool CCabHeader::IsInsideImage(int i) const { return IsUsed(i) && uint64_t(m_offset[i]) + m_size[i] <= m_imageSize; }

bool CCabHeader::IsValid() const {
  bool anyUsed = false;
  for (int a = 0; a < kEntryCount; ++a) {
    if (!IsUsed(a))
      continue;
    anyUsed = true;
    // Ends are computed in 64 bits so that a block reaching the top of the address range
    // cannot wrap round and seem to end before it starts.
    const uint64_t aLast = uint64_t(m_offset[a]) + m_size[a] - 1;
    for (int b = a + 1; b < kEntryCount; ++b) {
      if (!IsUsed(b))
        continue;
      const uint64_t bLast = uint64_t(m_offset[b]) + m_size[b] - 1;
      if (aLast >= m_offset[b] && bLast >= m_offset[a])
        return false;
    }
  }
  return anyUsed;
}
