#include "image/ByteSum16.h"
#include "image/FormatVersion.h"
#include "image/Translation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

TEST(ByteSum16, AddsBytesAsUnsignedValues) {
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ByteSum16(bytes, 3, 0), 0x02FD);
}

TEST(ByteSum16, EmptyRangeGivesStart) { EXPECT_EQ(ByteSum16(nullptr, 0, 0x1234), 0x1234); }

TEST(ByteSum16, WrapsAtSixteenBits) {
  const uint8_t bytes[] = {0x02};
  EXPECT_EQ(ByteSum16(bytes, 1, 0xFFFF), 0x0001);
  // 258 bytes of 0xFF sum to 65790 = 0x100FE.
  const std::vector<uint8_t> many(258, 0xFF);
  EXPECT_EQ(ByteSum16(many.data(), uint32_t(many.size()), 0), 0x00FE);
}

// Against the plain definition, on lengths around the routine's eight-byte steps and its rounds
// of 1024 bytes, with large bytes that would overflow a narrow accumulator; the copying form must
// give the same sum and an exact copy.
TEST(ByteSum16, AgreesWithThePlainSumAndCopiesExactly) {
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(0xFF - (i * 13) % 7);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 20; ++n)
    lengths.push_back(n);
  for (uint32_t n : {1023u, 1024u, 1025u, 1031u, 2048u, 4074u, 65536u, 70000u})
    lengths.push_back(n);
  for (uint32_t n : lengths) {
    uint32_t plain = 0xFFF0;
    for (uint32_t i = 0; i < n; ++i)
      plain = (plain + data[i]) & 0xFFFF;
    EXPECT_EQ(ByteSum16(data.data(), n, 0xFFF0), plain) << n;
    std::vector<uint8_t> copy(n + 1, 0x5A);
    EXPECT_EQ(CopyWithByteSum16(copy.data(), data.data(), n, 0xFFF0), plain) << n;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + n, copy.begin())) << n;
    EXPECT_EQ(copy[n], 0x5A) << n;
  }
}

TEST(FormatVersion, Texts) {
  struct Case {
    uint16_t version, build;
    const char* text;
  };
  const Case cases[] = {
      {112, 228, "v1.12"},
      {112, 0, "v1.12"},
      {113, 5, "v1.13, build 5"},
      {0, 7, "v0.00"},
      {1, 65535, "v0.01, build 65535"},
      {20, 48, "v0.20"},
      {65535, 1, "v655.35, build 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatVersion(c.version, c.build), c.text) << c.version << "/" << c.build;
}

// The window's version text goes through the catalog's formats: untranslated it is the English
// text, and a catalog may word the build its own way.
TEST(FormatVersion, ShownThroughTheCatalog) {
  EXPECT_EQ(TrFormatVersion(113, 5), "v1.13, build 5");
  EXPECT_EQ(TrFormatVersion(112, 228), "v1.12");
  SetTextTranslator([](const char* english) {
    return std::strcmp(english, "v%u.%02u, build %u") == 0 ? std::string("v%u.%02u (Build %u)")
           : std::strcmp(english, "v%u.%02u") == 0         ? std::string("Version %u.%02u")
                                                           : std::string(english);
  });
  EXPECT_EQ(TrFormatVersion(113, 5), "v1.13 (Build 5)");
  EXPECT_EQ(TrFormatVersion(112, 228), "Version 1.12");
  SetTextTranslator(nullptr);
}
