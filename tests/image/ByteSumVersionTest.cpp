#include "image/ByteSum16.h"
#include "image/FormatVersion.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ByteSum16, AddsBytesAsUnsignedValues)
{
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ByteSum16(bytes, 3, 0), 0x02FD);
}

TEST(ByteSum16, EmptyRangeGivesStart)
{
    EXPECT_EQ(ByteSum16(nullptr, 0, 0x1234), 0x1234);
}

TEST(ByteSum16, WrapsAtSixteenBits)
{
    const uint8_t bytes[] = {0x02};
    EXPECT_EQ(ByteSum16(bytes, 1, 0xFFFF), 0x0001);
    // 258 bytes of 0xFF sum to 65790 = 0x100FE.
    const std::vector<uint8_t> many(258, 0xFF);
    EXPECT_EQ(ByteSum16(many.data(), uint32_t(many.size()), 0), 0x00FE);
}

TEST(FormatVersion, Texts)
{
    struct Case { uint16_t version, build; const char* text; };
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
