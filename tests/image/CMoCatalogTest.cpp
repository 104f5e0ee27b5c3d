#include "image/CMoCatalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A catalog as msgfmt writes it, little-endian: the header (magic, revision, count, the offsets of
// the two tables, an empty hash table), the English ids' table, the translations' table, then the
// texts, each ending in a zero byte.
const std::vector<uint8_t> kCatalog = {0xde, 0x12, 0x04, 0x95, 0,   0,   0,   0,   2,   0,   0,   0,   28,  0, 0, 0, //
                                       44,   0,    0,    0,    0,   0,   0,   0,   60,  0,   0,   0,                 //
                                       0,    0,    0,    0,    60,  0,   0,   0, // ids: "" (the catalog's header)
                                       6,    0,    0,    0,    61,  0,   0,   0, // "Update"
                                       11,   0,    0,    0,    68,  0,   0,   0, // translations: the header's
                                       13,   0,    0,    0,    80,  0,   0,   0, // "Aktualisieren"
                                       0,                                        // 60: ""
                                       'U',  'p',  'd',  'a',  't', 'e', 0,      // 61
                                       'L',  'a',  'n',  'g',  'u', 'a', 'g', 'e', ':', ' ', 'd', 0,            // 68
                                       'A',  'k',  't',  'u',  'a', 'l', 'i', 's', 'i', 'e', 'r', 'e', 'n', 0}; // 80

TEST(CMoCatalogTest, FindsTheTranslationOfAnEnglishText) {
  CMoCatalog catalog;
  ASSERT_TRUE(catalog.Load(kCatalog.data(), kCatalog.size()));
  ASSERT_NE(catalog.Find("Update"), nullptr);
  EXPECT_EQ(*catalog.Find("Update"), "Aktualisieren");
  EXPECT_EQ(catalog.Find("Restarting..."), nullptr);
  // The catalog's own header is no translation.
  EXPECT_EQ(catalog.Find(""), nullptr);
  EXPECT_EQ(catalog.GetCount(), 1u);
}

TEST(CMoCatalogTest, ABigEndianCatalogReadsTheSame) {
  std::vector<uint8_t> big = kCatalog;
  // Every word of the header and the tables turned around.
  for (size_t at = 0; at < 60; at += 4)
    std::swap(big[at], big[at + 3]), std::swap(big[at + 1], big[at + 2]);
  CMoCatalog catalog;
  ASSERT_TRUE(catalog.Load(big.data(), big.size()));
  ASSERT_NE(catalog.Find("Update"), nullptr);
  EXPECT_EQ(*catalog.Find("Update"), "Aktualisieren");
}

TEST(CMoCatalogTest, ACatalogCutShortAnywhereIsRefusedWhole) {
  for (size_t size = 0; size < kCatalog.size(); ++size) {
    // A copy of exactly that size, so that a read past it would leave the buffer.
    const std::vector<uint8_t> cut(kCatalog.begin(), kCatalog.begin() + static_cast<std::ptrdiff_t>(size));
    CMoCatalog catalog;
    EXPECT_FALSE(catalog.Load(cut.data(), cut.size())) << size;
    EXPECT_EQ(catalog.Find("Update"), nullptr) << size;
  }
}

struct Damage {
  const char* name;
  size_t at;
  uint8_t value;
};

class CMoCatalogDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(CMoCatalogDamageTest, IsRefusedWhole) {
  std::vector<uint8_t> damaged = kCatalog;
  damaged[GetParam().at] = GetParam().value;
  CMoCatalog catalog;
  EXPECT_FALSE(catalog.Load(damaged.data(), damaged.size()));
  EXPECT_EQ(catalog.Find("Update"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CMoCatalogDamageTest,
                         ::testing::Values(Damage{"NoMagic", 0, 0x00}, Damage{"CountBeyondTheTables", 8, 0xFF},
                                           Damage{"TableBeyondTheEnd", 15, 0x10},
                                           Damage{"TextLongerThanTheData", 52, 0xF0},
                                           Damage{"TextBeyondTheEnd", 48, 0x7F}, Damage{"TextWithoutItsZero", 67, 'x'}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
