#include "msg/Crc16.h"

namespace {

constexpr uint16_t kPolynomial = 0x1021;
// Bytes taken per step of the main loop, each through a table of its own.
constexpr int kSlices = 16;

using Table = std::array<uint16_t, 256>;

// kTables[k][b]: the register's change from byte b followed by k zero bytes. kTables[0] is the
// plain bytewise table.
constexpr std::array<Table, kSlices> MakeTables() {
  std::array<Table, kSlices> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t x = static_cast<uint16_t>(i << 8);
    uint16_t r = 0;
    for (int bit = 0; bit < 8; ++bit) {
      r = ((x ^ r) & 0x8000) ? static_cast<uint16_t>((r << 1) ^ kPolynomial) : static_cast<uint16_t>(r << 1);
      x = static_cast<uint16_t>(x << 1);
    }
    tables[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      const uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
    }
  return tables;
}

constexpr std::array<Table, kSlices> kTables = MakeTables();

} // namespace

uint16_t Crc16(const uint8_t* data, uint32_t length, uint16_t initial) {
  uint32_t h = initial;
  // The register folds into the first two bytes of each step; every byte then contributes what it
  // would after the bytes that follow it in the step, so one step equals sixteen bytewise ones.
  while (length >= kSlices) {
    const auto& t = kTables;
    h = t[15][data[0] ^ (h >> 8)] ^ t[14][data[1] ^ (h & 0xFF)] ^ t[13][data[2]] ^ t[12][data[3]] ^ t[11][data[4]] ^
        t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^ t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^
        t[4][data[11]] ^ t[3][data[12]] ^ t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
    data += kSlices;
    length -= kSlices;
  }
  for (uint32_t i = 0; i < length; ++i)
    h = ((h << 8) & 0xFFFF) ^ kTables[0][((h >> 8) & 0xFF) ^ data[i]];
  return static_cast<uint16_t>(h);
}

void InitCrc16Table() {}

const std::array<uint16_t, 256>& Crc16Table() { return kTables[0]; }
