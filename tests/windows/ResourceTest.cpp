#include "platform/Resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

// The test program links the program's own resources.
TEST(WindowsResource, TheCarriedImageIsBin101)
{
    std::ifstream file(MORVIK_OS_IMAGE, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(image.size(), 352424u);

    const platform::ResourceHandle found = platform::FindProgramResource(101, "BIN");
    ASSERT_TRUE(found);
    const platform::ResourceMemory loaded = platform::LoadProgramResource(found);
    ASSERT_TRUE(loaded);
    const uint8_t* bytes = platform::LockProgramResource(loaded);
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(platform::ProgramResourceSize(found), 352424u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), reinterpret_cast<const char*>(bytes)));
}

TEST(WindowsResource, MissingOnesAreNotFound)
{
    EXPECT_FALSE(platform::FindProgramResource(102, "BIN"));
    EXPECT_FALSE(platform::FindProgramResource(101, "DATA"));
    EXPECT_FALSE(platform::FindProgramResource(101, nullptr));
    EXPECT_FALSE(platform::LoadProgramResource(platform::ResourceHandle{}));
    EXPECT_EQ(platform::LockProgramResource(platform::ResourceMemory{}), nullptr);
    EXPECT_EQ(platform::ProgramResourceSize(platform::ResourceHandle{}), 0u);
}
