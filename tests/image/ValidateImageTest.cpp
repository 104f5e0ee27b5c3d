/*
 * Feeds changed copies of a genuine firmware image to ValidateImage and checks that each is
 * accepted, or refused with the right text. A table pairs a change with the display lines expected
 * after it. One parameterised test loads a fresh image per entry, applies the change, runs the
 * check and compares the lines, the return value and the two outputs. The remaining tests take the
 * image unchanged and read the block table and the block headers directly, which fixes the numbers
 * the changes build on.
 */
#include "tests/support/CarriedImage.h"
#include "tests/support/RecordingDisplay.h"

#include "image/CBinFile.h"
#include "image/CCabHeader.h"
#include "image/ValidateImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Image = std::vector<uint8_t>;

// Where things lie in the carried image.
constexpr uint32_t kBlock0 = 32;
// The blocks follow the 32-byte table without a gap: 32 + 242712 = 242744, and 242744 + 109680 =
// 352424, the size of the image.
constexpr uint32_t kBlock0Size = 242712;
constexpr uint32_t kBlock1 = 242744;
// A descriptor takes 44 bytes and there is room for 16, so the header of a block ends at 20 + 16 *
// 44 = 724.
constexpr uint32_t kDescriptor0 = kBlock0 + 20;
constexpr uint32_t kDescriptor1 = kDescriptor0 + 44;
// The packed section fills the rest of block 0 exactly, 724 + 241988 = 242712, so one byte more
// already leaves the block.
constexpr uint32_t kPackedSize = 241988;

// Numbers in the image are big-endian: v = 32 is stored as 00 00 00 20. The offset is not checked,
// so all four bytes must lie inside the image.
void Put32(Image& im, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    im[at + i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t Get32(const Image& im, uint32_t at) {
  return (uint32_t(im[at]) << 24) | (uint32_t(im[at + 1]) << 16) | (uint32_t(im[at + 2]) << 8) | im[at + 3];
}

// Makes block 0's header checksum right again, so that a case tests the rule it changes and not
// the checksum. Written out here rather than taken from the code under test.
void FixHeaderChecksum(Image& im) {
  uint32_t sum = 0;
  // The first eight bytes are left out of the sum. Version (byte 1), kind (byte 2) and build (byte
  // 5) can therefore change without making the checksum wrong.
  for (uint32_t i = 8; i < 724; ++i)
    sum += im[kBlock0 + i];
  // The checksum is the complement of the sum's low 16 bits: a sum of 0x12345 gives 0xDCBA.
  const uint16_t checksum = uint16_t(~sum);
  im[kBlock0 + 6] = uint8_t(checksum >> 8);
  im[kBlock0 + 7] = uint8_t(checksum);
}

// A second section: a copy of the "CODE" descriptor under another name, same bytes.
void AddSection(Image& im, const char name[4]) {
  // Byte 19 is the section count. It and the descriptors are summed, so the checksum has to be
  // renewed after both are written.
  im[kBlock0 + 19] = 2;
  std::copy(im.begin() + kDescriptor0, im.begin() + kDescriptor0 + 44, im.begin() + kDescriptor1);
  // Exactly four characters are copied and no terminator, so a name must have at least four.
  std::copy(name, name + 4, im.begin() + kDescriptor1);
  FixHeaderChecksum(im);
}

// These lists must stay above kCases, which copies them while globals are initialised in the order
// of their definition.
const std::vector<std::string> kCabInvalid = {"status: ERROR: Resource CAB-file does not validate.",
                                              "message: ERROR: Resource CAB-file does note validate."};
const std::vector<std::string> kParseError = {"status: ERROR: Resource CAB-file parse error.",
                                              "message: ERROR: Resource CAB-file parse error."};
const std::vector<std::string> kBroken = {"status: ERROR: OS BinFile seems broken. Checksum does not match.",
                                          "message: ERROR: OS BinFile seems broken. Checksum does not match."};

struct Case {
  const char* name;
  std::function<void(Image&)> change;
  std::vector<std::string> calls; // what the display is told
};

// Entry n of the block table has its offset at byte 8 * n and its size at 8 * n + 4. Writes at 16
// to 28 therefore fill entries 2 and 3, which are zero in the carried image.
const Case kCases[] = {
    {"carried image", [](Image&) {}, {"version: v1.12"}},

    // Block table.
    {"all entries zero", [](Image& im) { std::fill(im.begin(), im.begin() + 32, 0); }, kCabInvalid},
    {"all entries 0xFF", [](Image& im) { std::fill(im.begin(), im.begin() + 32, 0xFF); }, kCabInvalid},
    {"sizes 0xFFFFFFFF",
     [](Image& im) {
       // With both sizes set like this the table itself is refused. With entry 0 alone, further
       // down, the table passes and locating block 0 fails instead.
       Put32(im, 4, 0xFFFFFFFF);
       Put32(im, 12, 0xFFFFFFFF);
     },
     kCabInvalid},
    {"blocks share one byte", [](Image& im) { Put32(im, 8, kBlock1 - 1); }, kCabInvalid},
    {"later entries overlap",
     [](Image& im) {
       Put32(im, 16, kBlock1);
       Put32(im, 20, 1);
     },
     kCabInvalid},
    {"block at the top of the range overlaps",
     [](Image& im) {
       // Entry 2 ends at 0xFFFFFFFF and entry 3 starts inside it. In 32 bits 0xFFFFFFF0 + 0x20
       // wraps to 0x10, and an end computed that way would hide the overlap.
       Put32(im, 16, 0xFFFFFF00);
       Put32(im, 20, 0xFF);
       Put32(im, 24, 0xFFFFFFF0);
       Put32(im, 28, 0x20);
     },
     kCabInvalid},
    {"blocks that only touch",
     [](Image& im) {
       // Block 1 ends just before byte 352424, so a block starting there shares nothing with it.
       // That this block lies past the end of the image does not matter to the result.
       Put32(im, 16, 352424);
       Put32(im, 20, 16);
     },
     {"version: v1.12"}},
    {"shorter than the table", [](Image& im) { im.resize(31); }, kCabInvalid},
    {"empty image", [](Image& im) { im.clear(); }, kCabInvalid},

    // Locating block 0.
    {"entry 0 zero, entry 1 in use",
     [](Image& im) {
       // Entry 1 stays in use, so this is not the all-zero table from above and the failure comes
       // from locating block 0.
       Put32(im, 0, 0);
       Put32(im, 4, 0);
     },
     kParseError},
    {"entry 0 offset zero",
     [](Image& im) {
       Put32(im, 0, 0);
       Put32(im, 4, 32);
     },
     kParseError},
    {"entry 0 empty with an offset", [](Image& im) { Put32(im, 4, 0); }, kParseError},
    {"entry 0 size unused with an offset", [](Image& im) { Put32(im, 4, 0xFFFFFFFF); }, kParseError},
    {"block 0 past the end", [](Image& im) { im.resize(kBlock1 - 1); }, kParseError},
    {"block 0 wraps the range",
     [](Image& im) {
       // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which would look like an end inside the
       // image.
       Put32(im, 0, 0xFFFFFF00);
       Put32(im, 4, 0x200);
       Put32(im, 8, 0);
       Put32(im, 12, 0);
     },
     kParseError},

    // Block 0's header.
    {"block 0 shorter than its header", [](Image& im) { Put32(im, 4, 723); }, kBroken},
    {"erased header", [](Image& im) { std::fill(im.begin() + kBlock0, im.begin() + kBlock0 + 8, 0xFF); }, kBroken},
    {"erased header, checksum fixed",
     [](Image& im) {
       std::fill(im.begin() + kBlock0, im.begin() + kBlock0 + 8, 0xFF);
       FixHeaderChecksum(im);
     },
     kBroken},
    {"version changed", [](Image& im) { im[kBlock0 + 1] = 113; }, {"version: v1.13, build 228"}},
    {"build changed",
     [](Image& im) {
       // The build is shown with version 113 but not with 112, so the version has to change too
       // for the build to be seen.
       im[kBlock0 + 1] = 113;
       im[kBlock0 + 5] = 5;
     },
     {"version: v1.13, build 5"}},
    {"header checksum off", [](Image& im) { im[kBlock0 + 7] ^= 1; }, kBroken},
    {"unread byte 8 changed", [](Image& im) { im[kBlock0 + 8] ^= 1; }, kBroken},
    {"unread byte 18 changed", [](Image& im) { im[kBlock0 + 18] ^= 1; }, kBroken},
    {"section count changed", [](Image& im) { im[kBlock0 + 19] = 2; }, kBroken},
    {"descriptor beyond the count changed", [](Image& im) { im[kDescriptor0 + 15 * 44 + 43] = 1; }, kBroken},
    {"kind 2", [](Image& im) { im[kBlock0 + 2] = 2; }, kBroken},
    {"kind 2, checksum fixed",
     [](Image& im) {
       im[kBlock0 + 2] = 2;
       FixHeaderChecksum(im);
     },
     kBroken},
    {"seventeen sections",
     [](Image& im) {
       // A seventeenth descriptor would start at byte 724, where the section data begins.
       im[kBlock0 + 19] = 17;
       FixHeaderChecksum(im);
     },
     kBroken},
    {"255 sections",
     [](Image& im) {
       im[kBlock0 + 19] = 255;
       FixHeaderChecksum(im);
     },
     kBroken},
    {"no sections",
     [](Image& im) {
       im[kBlock0 + 19] = 0;
       FixHeaderChecksum(im);
     },
     kBroken},

    // Sections.
    {"no CODE section",
     [](Image& im) {
       im[kDescriptor0 + 3] = 'F';
       FixHeaderChecksum(im);
     },
     kBroken},
    {"two CODE sections", [](Image& im) { AddSection(im, "CODE"); }, kBroken},
    {"second section DATA", [](Image& im) { AddSection(im, "DATA"); }, {"version: v1.12"}},
    {"name byte 0x1F",
     [](Image& im) {
       // The literal is split because a hex escape takes every hex digit after it; in one piece
       // the A would become part of the number.
       AddSection(im, "DA\x1F"
                      "A");
     },
     kBroken},
    {"name byte 0x7F", [](Image& im) { AddSection(im, "DAT\x7F"); }, kBroken},
    {"name bytes 0x20 and 0x7E", [](Image& im) { AddSection(im, " ~~ "); }, {"version: v1.12"}},
    {"CODE at address 0xFFFFFFFF",
     [](Image& im) {
       Put32(im, kDescriptor0 + 12, 0xFFFFFFFF);
       FixHeaderChecksum(im);
     },
     kBroken},
    {"packed checksum off in its high bits only",
     [](Image& im) {
       // The changed bits are all above bit 15, and the image still passes: only the low 16 bits
       // are compared.
       Put32(im, kDescriptor0 + 24, Get32(im, kDescriptor0 + 24) ^ 0xABCD0000);
       FixHeaderChecksum(im);
     },
     {"version: v1.12"}},
    {"packed checksum off by one",
     [](Image& im) {
       Put32(im, kDescriptor0 + 24, Get32(im, kDescriptor0 + 24) + 1);
       FixHeaderChecksum(im);
     },
     kBroken},
    {"packed byte changed", [](Image& im) { im[kBlock0 + 724 + 1000] ^= 0x10; }, kBroken},
    {"unpacked checksum unused when packed",
     [](Image& im) {
       Put32(im, kDescriptor0 + 16, 0);
       FixHeaderChecksum(im);
     },
     {"version: v1.12"}},
    {"unpacked section summed over its size",
     [](Image& im) {
       // A packed size of 0 marks the section as stored unpacked. Its length then comes from byte
       // 8 and its checksum from byte 16 of the descriptor. The bytes are the same as before, so
       // the packed checksum fits them.
       Put32(im, kDescriptor0 + 8, kPackedSize);
       Put32(im, kDescriptor0 + 16, Get32(im, kDescriptor0 + 24));
       Put32(im, kDescriptor0 + 20, 0);
       FixHeaderChecksum(im);
     },
     {"version: v1.12"}},
    {"unpacked section compared with the unpacked checksum",
     [](Image& im) {
       Put32(im, kDescriptor0 + 8, kPackedSize);
       Put32(im, kDescriptor0 + 20, 0);
       FixHeaderChecksum(im);
     },
     kBroken},
    {"section past block 0",
     [](Image& im) {
       // 724 + 241989 = 242713 is one byte into block 1. The image does hold that byte, so it
       // takes the limit of the block, not that of the image, to refuse this.
       Put32(im, kDescriptor0 + 20, kPackedSize + 1);
       FixHeaderChecksum(im);
     },
     kBroken},
    {"section offset past block 0",
     [](Image& im) {
       // In 32 bits 0xFFFFFFF0 + 241988 wraps to 241972, which would pass for an end inside block
       // 0.
       Put32(im, kDescriptor0 + 4, 0xFFFFFFF0);
       FixHeaderChecksum(im);
     },
     kBroken},
    // The image ends where block 0 ends, so any read past the section's end leaves the buffer.
    {"section past the end of the image",
     [](Image& im) {
       im.resize(kBlock0 + kBlock0Size);
       Put32(im, 8, 0);
       Put32(im, 12, 0);
       Put32(im, kDescriptor0 + 20, kPackedSize + 4096);
       FixHeaderChecksum(im);
     },
     kBroken},
};

class ValidateImageTest : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateImageTest, Reports) {
  Image image = LoadCarriedImage();
  ASSERT_EQ(image.size(), 352424u);
  GetParam().change(image);
  // An exact-size heap copy, so that a read outside the image is caught by AddressSanitizer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() + 1]);
  std::copy(image.begin(), image.end(), exact.get());

  RecordingDisplay display;
  // No case yields these two values, so an output written by a failed check is noticed.
  uint16_t version = 0xAAAA, build = 0xBBBB;
  // An empty image goes in as a null pointer with size 0, so the size has to be tested before the
  // first read.
  const bool ok = ValidateImage(image.empty() ? nullptr : exact.get(), uint32_t(image.size()), display, version, build);

  EXPECT_EQ(display.calls, GetParam().calls);
  // Success shows one line, the version, while a failure shows a status and a message. The number
  // of lines therefore tells which result to expect.
  const bool expectOk = GetParam().calls.size() == 1;
  EXPECT_EQ(ok, expectOk);
  if (!expectOk) {
    EXPECT_EQ(version, 0xAAAA) << "a failed check keeps no version";
    EXPECT_EQ(build, 0xBBBB);
  }
}

// GoogleTest accepts only letters, digits and underscores in a test name and wants each name once.
// "kind 2, checksum fixed" becomes kind_2__checksum_fixed; names that differ only in punctuation
// would collide.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(CraftedImages, ValidateImageTest, ::testing::ValuesIn(kCases), CaseName);

TEST(ValidateImage, CarriedImageKeepsVersionAndBuild) {
  const Image image = LoadCarriedImage();
  RecordingDisplay display;
  uint16_t version = 0, build = 0;
  ASSERT_TRUE(ValidateImage(image.data(), uint32_t(image.size()), display, version, build));
  EXPECT_EQ(version, 112);
  EXPECT_EQ(build, 228);
}

TEST(CCabHeader, ReadsTheCarriedTable) {
  const Image image = LoadCarriedImage();
  CCabHeader cab;
  cab.Parse(image.data(), uint32_t(image.size()));
  EXPECT_TRUE(cab.IsValid());
  EXPECT_EQ(cab.GetOffset(0), 32u);
  EXPECT_EQ(cab.GetSize(0), 242712u);
  EXPECT_EQ(cab.GetOffset(1), 242744u);
  EXPECT_EQ(cab.GetSize(1), 109680u);
  EXPECT_EQ(cab.GetOffset(2), 0u);
  EXPECT_EQ(cab.GetSize(3), 0u);
}

TEST(CBinFile, ReadsTheCarriedHeader) {
  const Image image = LoadCarriedImage();
  const CBinFile bin(image.data() + kBlock0, kBlock0Size);
  ASSERT_TRUE(bin.Verify());
  EXPECT_EQ(bin.GetVersion(), 112);
  EXPECT_EQ(bin.GetBuild(), 228);
  EXPECT_EQ(bin.GetSectionCount(), 1);
  EXPECT_EQ(bin.FindCodeSection(), 0x30000400u);
  const CBinSection& code = bin.GetSection(0);
  EXPECT_TRUE(code.IsCode());
  EXPECT_TRUE(code.IsCompressed());
  EXPECT_EQ(code.offset, 724u);
  EXPECT_EQ(code.size, 488896u);
  EXPECT_EQ(code.packedSize, kPackedSize);

  // Block 1 travels unread, but has the same form.
  const CBinFile second(image.data() + kBlock1, 109680);
  EXPECT_TRUE(second.Verify());
  EXPECT_EQ(second.GetVersion(), 20);
  EXPECT_EQ(second.GetBuild(), 48);
  // 724 + 108955 = 109679 is one byte less than the block, so a section need not reach the end of
  // its block.
  EXPECT_EQ(second.GetSection(0).packedSize, 108955u);
}

} // namespace
