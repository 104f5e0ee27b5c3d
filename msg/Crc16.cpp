#include "msg/Crc16.h"

namespace {

constexpr uint16_t kPolynomial = 0x1021;

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t x = static_cast<uint16_t>(i << 8);
    uint16_t r = 0;
    for (int bit = 0; bit < 8; ++bit) {
      r = ((x ^ r) & 0x8000) ? static_cast<uint16_t>((r << 1) ^ kPolynomial) : static_cast<uint16_t>(r << 1);
      x = static_cast<uint16_t>(x << 1);
    }
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

} // namespace

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial) {
  uint16_t h = initial;
  for (uint32_t i = 0; i < length; ++i)
    h = static_cast<uint16_t>((h << 8) ^ kTable[((h >> 8) & 0xFF) ^ data[i]]);
  return h;
}

void InitCrc16Table() {}

const std::array<uint16_t, 256>& Crc16Table() { return kTable; }
