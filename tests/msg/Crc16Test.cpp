#include "msg/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct CrcCase {
  const char* data;
  uint16_t initial;
  uint16_t expect;
};

TEST(Crc16, KnownValues) {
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
  EXPECT_EQ(Crc16Table()[2], 0x2042);
  EXPECT_EQ(Crc16Table()[0x80], 0x9188);
  EXPECT_EQ(Crc16Table()[255], 0x1EF0);
}

} // namespace
