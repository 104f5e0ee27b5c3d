/*
 * Checks the CRC routine in three ways: against fixed results, by sample entries of its lookup
 * table, and against a plain bitwise version run over generated bytes. InitCrc16Table is called
 * before the fixed results are computed, and calling it again must leave the table unchanged.
 */
#include "msg/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct CrcCase {
  const char* data;
  uint16_t initial;
  uint16_t expect;
};

TEST(Crc16, KnownValues) {
  // With no bytes the result is the initial value itself, whatever it is.
  const CrcCase cases[] = {
      {"123456789", 0xFFFF, 0x29B1},
      {"", 0xFFFF, 0xFFFF},
      {"", 0x1234, 0x1234},
      {"A", 0xFFFF, 0xB915},
  };
  InitCrc16Table();
  for (const CrcCase& c : cases)
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(c.data), static_cast<uint32_t>(std::strlen(c.data)), c.initial),
              c.expect)
        << '"' << c.data << '"';
}

TEST(Crc16, TableIsThePolynomialsTableAndStaysTheSame) {
  const auto before = Crc16Table();
  InitCrc16Table();
  EXPECT_EQ(before, Crc16Table());
  EXPECT_EQ(Crc16Table()[0], 0x0000);
  EXPECT_EQ(Crc16Table()[1], 0x1021);
  // Entry 2 is entry 1 shifted left once: 0x1021 has its top bit clear, so no further XOR is due.
  EXPECT_EQ(Crc16Table()[2], 0x2042);
  EXPECT_EQ(Crc16Table()[0x80], 0x9188);
  EXPECT_EQ(Crc16Table()[255], 0x1EF0);
}

// The definition itself, one bit at a time: the fast routine must agree with it on every length,
// whether the bytes fill its wide steps exactly, leave a tail, or are too few for one step.
uint16_t BitwiseCrc16(const std::vector<uint8_t>& data, uint32_t length, uint16_t crc) {
  for (uint32_t i = 0; i < length; ++i) {
    // The byte enters at the high end: 0xFFFF with 'A' (0x41) gives 0xBEFF before the eight
    // shifts.
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLength) {
  // The buffer holds 4136 bytes, one more than the longest length tried. The fixed seed makes a
  // failure repeatable.
  std::vector<uint8_t> data(4096 + 40);
  uint32_t x = 0x2468ACE1;
  for (uint8_t& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 70; ++n)
    lengths.push_back(n);
  for (uint32_t n : {490u, 510u, 4073u, 4094u, 4096u, 4135u})
    lengths.push_back(n);
  for (uint16_t initial : {uint16_t{0xFFFF}, uint16_t{0x0000}, uint16_t{0x8005}})
    for (uint32_t n : lengths)
      EXPECT_EQ(Crc16(data.data(), n, initial), BitwiseCrc16(data, n, initial)) << n << " bytes from " << initial;
}

} // namespace
