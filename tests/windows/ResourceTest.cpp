/*
 * Compares the image linked into the program with the file it was built from, byte by byte, and
 * checks that lookups without a match come back empty.
 */
#include "platform/Resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

// The test program links the program's own resources.
TEST(WindowsResource, TheCarriedImageIsBin101) {
  std::ifstream file(MORVIK_OS_IMAGE, std::ios::binary);
  const std::vector<char> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that could not be opened gives an empty vector and stops the test here.
  ASSERT_EQ(image.size(), 352424u);

  const Platform::ResourceHandle found = Platform::FindProgramResource(101, "BIN");
  ASSERT_TRUE(found);
  const Platform::ResourceMemory loaded = Platform::LoadProgramResource(found);
  ASSERT_TRUE(loaded);
  const uint8_t* bytes = Platform::LockProgramResource(loaded);
  ASSERT_NE(bytes, nullptr);
  // The size has to match before the comparison, which reads image.size() bytes from the resource.
  ASSERT_EQ(Platform::ProgramResourceSize(found), 352424u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), reinterpret_cast<const char*>(bytes)));
}

TEST(WindowsResource, MissingOnesAreNotFound) {
  EXPECT_FALSE(Platform::FindProgramResource(102, "BIN"));
  EXPECT_FALSE(Platform::FindProgramResource(101, "DATA"));
  EXPECT_FALSE(Platform::FindProgramResource(101, nullptr));
  // Empty handles give empty results at each further step: no memory, a null pointer and size 0.
  EXPECT_FALSE(Platform::LoadProgramResource(Platform::ResourceHandle{}));
  EXPECT_EQ(Platform::LockProgramResource(Platform::ResourceMemory{}), nullptr);
  EXPECT_EQ(Platform::ProgramResourceSize(Platform::ResourceHandle{}), 0u);
}
