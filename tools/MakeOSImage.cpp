// Writes the OS image the program carries. The instrument's real OS is not ours to ship, so the
// program carries an image of the same form: the block table, two OS blocks with their headers,
// and section bytes from a fixed pseudo-random sequence, every checksum right. The output must be
// byte-identical on every build; the build compares its SHA-256 with the value kept beside this
// file.
//
// Usage: make_os_image OUTPUT
#include "image/ByteSum16.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kImageSize = 352424;
constexpr uint32_t kHeaderSize = 724;
constexpr uint32_t kSectionsOffset = 20;
constexpr uint32_t kChecksumStart = 8;
constexpr uint32_t kCodeAddress = 0x30000400;

// A 64-bit linear congruential generator (Knuth's MMIX constants), its top byte per step: fixed
// by its seed on every compiler and machine.
class ByteSequence {
public:
  explicit ByteSequence(uint64_t seed) : m_state(seed) {}
  uint8_t Next() {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint8_t>(m_state >> 56);
  }

private:
  uint64_t m_state;
};

struct BlockSpec {
  uint16_t version;
  uint16_t build;
  uint32_t unpackedSize; // what the instrument unpacks the section to
  uint32_t packedSize;   // the bytes the image stores
  uint32_t blockSize;    // header + packed bytes + padding
  uint64_t packedSeed;
  uint64_t unpackedSeed;
};

void PutBE16(std::vector<uint8_t>& image, uint32_t at, uint16_t v) {
  image[at] = uint8_t(v >> 8);
  image[at + 1] = uint8_t(v);
}

void PutBE32(std::vector<uint8_t>& image, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    image[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Section checksums are stored as the 32-bit complement of the 32-bit byte sum.
uint32_t ComplementSum32(ByteSequence seq, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i)
    sum += seq.Next();
  return ~sum;
}

// Writes one block (a header with one "CODE" section stored packed) at offset 'at'.
void WriteBlock(std::vector<uint8_t>& image, uint32_t at, const BlockSpec& spec) {
  PutBE16(image, at + 0, spec.version);
  image[at + 2] = 1; // kind
  image[at + 3] = 0;
  PutBE16(image, at + 4, spec.build);
  // Offsets 8 to 18 belong to the instrument; the image carries 0x03E8 and nine zero bytes.
  image[at + 8] = 0x03;
  image[at + 9] = 0xE8;
  image[at + 19] = 1; // section count

  const uint32_t section = at + kSectionsOffset;
  image[section + 0] = 'C';
  image[section + 1] = 'O';
  image[section + 2] = 'D';
  image[section + 3] = 'E';
  PutBE32(image, section + 4, kHeaderSize);
  PutBE32(image, section + 8, spec.unpackedSize);
  PutBE32(image, section + 12, kCodeAddress);
  // The unpacked bytes are never carried; their checksum is that of the sequence the section
  // stands for.
  PutBE32(image, section + 16, ComplementSum32(ByteSequence(spec.unpackedSeed), spec.unpackedSize));
  PutBE32(image, section + 20, spec.packedSize);
  PutBE32(image, section + 24, ComplementSum32(ByteSequence(spec.packedSeed), spec.packedSize));

  ByteSequence packed(spec.packedSeed);
  for (uint32_t i = 0; i < spec.packedSize; ++i)
    image[at + kHeaderSize + i] = packed.Next();

  const uint16_t sum = ByteSum16(image.data() + at + kChecksumStart, kHeaderSize - kChecksumStart);
  PutBE16(image, at + 6, uint16_t(~sum));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }

  const BlockSpec os{112, 228, 488896, 241988, 242712, 0x4F524C4131313200ULL, 0x4F524C4131313201ULL};
  const BlockSpec second{20, 48, 217910, 108955, 109680, 0x4F524C4130323000ULL, 0x4F524C4130323001ULL};
  const uint32_t osOffset = 32;
  const uint32_t secondOffset = osOffset + os.blockSize;

  std::vector<uint8_t> image(kImageSize, 0);
  PutBE32(image, 0, osOffset);
  PutBE32(image, 4, os.blockSize);
  PutBE32(image, 8, secondOffset);
  PutBE32(image, 12, second.blockSize);
  WriteBlock(image, osOffset, os);
  WriteBlock(image, secondOffset, second); // its last byte stays the zero pad
  if (secondOffset + second.blockSize != kImageSize) {
    std::fprintf(stderr, "make_os_image: blocks do not fill the image\n");
    return 1;
  }

  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_os_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
