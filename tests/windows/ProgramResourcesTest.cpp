// Reads the built program file's resources as a resource reader sees them: the carried image as
// "BIN" 101, the icon group 103 with its nine images and the window's catalogs.
#include "platform/windows/SystemHeaders.h"

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/')
      c = '\\';
  // A path of the build machine's, reached through Wine's drive for its root.
  return path.rfind('\\', 0) == 0 ? "Z:" + path : path;
}

std::string Sha256(const void* data, DWORD size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  std::string hex;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    return hex;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
      BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0) == 0 &&
      BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
    char byte[3];
    for (unsigned char b : digest) {
      std::snprintf(byte, sizeof byte, "%02x", b);
      hex += byte;
    }
  }
  if (hash)
    BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return hex;
}

class ProgramFile : public ::testing::Test {
protected:
  void SetUp() override {
    m_module = LoadLibraryExA(WindowsPath(ORLA_TESSA_EXE).c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(m_module, nullptr) << ORLA_TESSA_EXE << ": error " << GetLastError();
  }
  void TearDown() override { FreeLibrary(m_module); }

  // The resource's bytes; empty when it is missing.
  std::pair<const std::uint8_t*, DWORD> Resource(LPCSTR name, LPCSTR type) {
    HRSRC info = FindResourceA(m_module, name, type);
    if (!info)
      return {nullptr, 0};
    HGLOBAL loaded = LoadResource(m_module, info);
    return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(m_module, info)};
  }

  HMODULE m_module = nullptr;
};

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

} // namespace

TEST_F(ProgramFile, CarriesTheImageAsBin101) {
  auto [bytes, size] = Resource(MAKEINTRESOURCEA(101), "BIN");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 352424u);
  EXPECT_EQ(Sha256(bytes, size), MORVIK_OS_IMAGE_SHA256);
}

TEST_F(ProgramFile, CarriesIconGroup103WithNineImages) {
  auto [group, size] = Resource(MAKEINTRESOURCEA(103), MAKEINTRESOURCEA(14)); // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  // Header: reserved 0, type 1 (icon), count; then 14-byte entries.
  ASSERT_GE(size, 6u);
  EXPECT_EQ(U16(group), 0);
  EXPECT_EQ(U16(group + 2), 1);
  const std::uint16_t count = U16(group + 4);
  ASSERT_EQ(count, 9);
  ASSERT_EQ(size, 6u + 14u * count);
  std::set<std::pair<int, int>> kinds;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = group + 6 + 14 * i;
    const int width = entry[0] ? entry[0] : 256;
    EXPECT_EQ(entry[1], entry[0]) << "square";
    const int bits = U16(entry + 6);
    kinds.insert({width, bits});
    // Each image is an icon resource of its own (RT_ICON) with the size the group gives.
    auto [image, imageSize] = Resource(MAKEINTRESOURCEA(U16(entry + 12)), MAKEINTRESOURCEA(3));
    ASSERT_NE(image, nullptr) << "image " << i;
    EXPECT_EQ(imageSize, static_cast<DWORD>(entry[8] | entry[9] << 8 | entry[10] << 16 | entry[11] << 24));
  }
  const std::set<std::pair<int, int>> expected{{48, 4},  {48, 8}, {48, 32}, {32, 4}, {32, 8},
                                               {32, 32}, {16, 4}, {16, 8},  {16, 32}};
  EXPECT_EQ(kinds, expected);
}

// The window's catalogs travel inside the program: "MOFILE" 201 and on, one compiled catalog for
// each language in the order the program numbers them.
TEST_F(ProgramFile, CarriesACatalogForEachLanguage) {
  const char* const languages[] = {"de", "fr", "es", "it", "ja"};
  for (int i = 0; i < 5; ++i) {
    auto [bytes, size] = Resource(MAKEINTRESOURCEA(201 + i), "MOFILE");
    ASSERT_NE(bytes, nullptr) << languages[i];
    ASSERT_GT(size, 28u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24, 0x950412deu) << "mo magic";
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    EXPECT_NE(text.find(std::string("Language: ") + languages[i] + "\n"), std::string::npos) << languages[i];
    EXPECT_NE(text.find("Your current OS is %s."), std::string::npos) << languages[i];
  }
  EXPECT_EQ(Resource(MAKEINTRESOURCEA(206), "MOFILE").first, nullptr);
}

TEST_F(ProgramFile, CarriesVersionInformationAndItsManifest) {
  EXPECT_NE(Resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)).first, nullptr); // RT_VERSION
  auto [manifest, size] = Resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));   // RT_MANIFEST
  ASSERT_NE(manifest, nullptr);
  const std::string text(reinterpret_cast<const char*>(manifest), size);
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(text.find("<dpiAware"), std::string::npos);
  // Windows 10 and 11 share one id; without it they treat the program as one for Windows 8.
  EXPECT_NE(text.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
}
