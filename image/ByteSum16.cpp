#include "image/ByteSum16.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
// Each of the four 16-bit lanes gains at most 2 x 255 per word: 128 words fit before it could carry.
constexpr uint32_t kWordsPerRound = 128;

// One pass over the bytes, eight at a time, copying them to copy when it is not null. The 32-bit
// sum may wrap on huge lengths; its low 16 bits, all that is returned, stay exact.
uint16_t SumBytes(const uint8_t* data, uint8_t* copy, uint32_t length, uint16_t start) {
  uint32_t sum = start;
  while (length >= 8) {
    const uint32_t words = std::min(length / 8, kWordsPerRound);
    uint64_t lanes = 0;
    for (uint32_t w = 0; w < words; ++w) {
      uint64_t word;
      std::memcpy(&word, data, 8);
      if (copy) {
        std::memcpy(copy, &word, 8);
        copy += 8;
      }
      lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
      data += 8;
    }
    length -= words * 8;
    sum +=
        static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (copy)
      copy[i] = data[i];
    sum += data[i];
  }
  return static_cast<uint16_t>(sum);
}

} // namespace

uint16_t ByteSum16(const uint8_t* data, uint32_t length, uint16_t start) {
  return SumBytes(data, nullptr, length, start);
}

uint16_t CopyWithByteSum16(uint8_t* target, const uint8_t* data, uint32_t length, uint16_t start) {
  return SumBytes(data, target, length, start);
}
