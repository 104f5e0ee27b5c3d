#include "image/Sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Digest(const std::string& text) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The published test vectors, with lengths on both sides of the one- and two-block padding.
TEST(Sha256, PublishedVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Digest(c.input), c.digest) << c.input.size() << " bytes";
}

// The carried image gives the digest the build checks it against.
TEST(Sha256, CarriedImageMatchesTheKeptDigest) {
  std::ifstream file(MORVIK_OS_IMAGE, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::ifstream kept(MORVIK_OS_IMAGE_SHA256);
  std::string digest;
  kept >> digest;
  ASSERT_EQ(image.size(), 352424u);
  EXPECT_EQ(Sha256Hex(image.data(), image.size()), digest);
}

} // namespace
