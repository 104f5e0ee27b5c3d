#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The build compares the carried image's SHA-256 with the kept value once; this shows that a
// fresh run of the generator writes the very same bytes again.
TEST(MakeOSImage, WritesTheSameBytesOnEveryRun) {
  const std::vector<char> carried = ReadFile(MORVIK_OS_IMAGE);
  ASSERT_EQ(carried.size(), 352424u);
  for (int run = 0; run < 2; ++run) {
    char path[] = "/tmp/os_image_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string command = std::string(MAKE_OS_IMAGE) + " " + path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(ReadFile(path) == carried) << "run " << run;
    std::remove(path);
  }
}

TEST(MakeOSImage, RefusesAMissingOutput) {
  EXPECT_NE(std::system(MAKE_OS_IMAGE " 2>/dev/null"), 0);
  EXPECT_NE(std::system(MAKE_OS_IMAGE " /nonexistent-dir/x.bin 2>/dev/null"), 0);
}

} // namespace
