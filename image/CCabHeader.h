#pragma once
#include <cstdint>

// The block table at the start of the image (the "CAB-file"): four entries of {offset, size},
// 32-bit big-endian each. Points into the image; copies nothing.
class CCabHeader {
public:
  static constexpr int kEntryCount = 4;
  static constexpr uint32_t kTableSize = 8 * kEntryCount;
  static constexpr uint32_t kUnused = 0xFFFFFFFF;

  // Reads the four entries. An image shorter than the table leaves every entry empty, so such
  // an image never validates and nothing outside it is read.
  void Parse(const uint8_t* data, uint32_t size);

  // False if two entries in use overlap or none is in use.
  bool IsValid() const;
  // An entry is in use when its offset is not kUnused and its size neither 0 nor kUnused.
  bool IsUsed(int i) const;
  // True if entry i is in use and its block lies wholly inside the image.
  bool IsInsideImage(int i) const;

  uint32_t GetOffset(int i) const { return m_offset[i]; }
  uint32_t GetSize(int i) const { return m_size[i]; }
  const uint8_t* GetData() const { return m_data; }
  uint32_t GetImageSize() const { return m_imageSize; }

private:
  uint32_t m_offset[kEntryCount] = {};
  uint32_t m_size[kEntryCount] = {};
  uint32_t m_imageSize = 0;
  const uint8_t* m_data = nullptr;
};
