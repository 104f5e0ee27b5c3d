/*
 * Tests CBitStream, which reads and writes bit fields, highest bit first, in a buffer the caller
 * owns. A row of kCases holds a buffer, a list of steps and the bytes expected afterwards; small
 * builder functions fill in the steps, and Apply turns a step into a call on the stream. A second
 * table holds single steps that run over the end, after which the buffer must be unchanged. Init,
 * SkipBytes and WriteBytes have no Op and get tests of their own.
 */
#include "msg/CBitStream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A new operation needs a case in Apply, and one that returns nothing must also join the
// exclusions in the table test.
enum class Op { SetPos, ReadBits, Read8, Read16, Read32, PeekBits, WriteBits, Write8, Write16, Write32, PokeBits };

// One operation and what it must give: the value read (or, for SetPos, the previous position)
// and the position afterwards.
struct Step {
  Op op;
  uint32_t pos = 0;   // SetPos, PeekBits, PokeBits
  uint32_t value = 0; // written value
  uint32_t bits = 0;  // ReadBits, PeekBits, WriteBits, PokeBits
  uint32_t expect = 0;
  uint32_t posAfter = 0;
};

struct Case {
  const char* name;
  Bytes before;
  std::vector<Step> steps;
  // Compared over the whole buffer, so a read or peek that changed a byte would fail too.
  Bytes after;
};

// Calls that return nothing give 0 here, which lets the overrun test expect 0 from them as well.
uint32_t Apply(CBitStream& s, const Step& step) {
  switch (step.op) {
  case Op::SetPos:
    return s.SetPos(step.pos);
  case Op::ReadBits:
    return s.ReadBits(step.bits);
  case Op::Read8:
    return s.Read8();
  case Op::Read16:
    return s.Read16();
  case Op::Read32:
    return s.Read32();
  case Op::PeekBits:
    return s.PeekBits(step.pos, step.bits);
  case Op::WriteBits:
    return s.WriteBits(step.value, step.bits);
  case Op::Write8:
    s.Write8(step.value);
    return 0;
  case Op::Write16:
    s.Write16(step.value);
    return 0;
  case Op::Write32:
    s.Write32(step.value);
    return 0;
  case Op::PokeBits:
    s.PokeBits(step.pos, step.value, step.bits);
    return 0;
  }
  return 0;
}

Step SetPos(uint32_t pos, uint32_t previous) { return {Op::SetPos, pos, 0, 0, previous, pos}; }
Step Read(Op op, uint32_t expect, uint32_t posAfter) { return {op, 0, 0, 0, expect, posAfter}; }
Step ReadBits(uint32_t bits, uint32_t expect, uint32_t posAfter) {
  return {Op::ReadBits, 0, 0, bits, expect, posAfter};
}
// posAfter is where the stream already stood, since a peek must not move it: after SetPos(8), a
// peek at 4 still leaves 8.
Step Peek(uint32_t pos, uint32_t bits, uint32_t expect, uint32_t posAfter) {
  return {Op::PeekBits, pos, 0, bits, expect, posAfter};
}
// WriteBits returns the new position.
Step WriteBits(uint32_t value, uint32_t bits, uint32_t posAfter) {
  return {Op::WriteBits, 0, value, bits, posAfter, posAfter};
}
Step Write(Op op, uint32_t value, uint32_t posAfter) { return {op, 0, value, 0, 0, posAfter}; }
Step Poke(uint32_t pos, uint32_t value, uint32_t bits, uint32_t posAfter) {
  return {Op::PokeBits, pos, value, bits, 0, posAfter};
}

// Bit 0 is the highest bit of the first byte. Writing 5 in 3 bits and then 3 in 5 bits gives 101
// 00011, or 0xA3. WriteBits zeroes what is left of the last byte it touches: 4 ones at bit 6 turn
// 80 FF into 83 C0. PokeBits changes its own field only: 2 zero bits at 4 turn FF into F3.
const Case kCases[] = {
    {"Read16", {0x12, 0x34}, {Read(Op::Read16, 0x1234, 16)}, {0x12, 0x34}},
    {"Read32", {0x00, 0x00, 0x12, 0x34}, {Read(Op::Read32, 0x1234, 32)}, {0x00, 0x00, 0x12, 0x34}},
    {"Read8 sequence", {0xDE, 0xAD}, {Read(Op::Read8, 0xDE, 8), Read(Op::Read8, 0xAD, 16)}, {0xDE, 0xAD}},
    {"two nibbles", {0xA5}, {ReadBits(4, 0xA, 4), ReadBits(4, 0x5, 8)}, {0xA5}},
    {"ReadBits across a byte boundary", {0x0F, 0xF0}, {SetPos(4, 0), ReadBits(8, 0xFF, 12)}, {0x0F, 0xF0}},
    {"Read16 off a byte boundary",
     {0x01, 0x23, 0x40},
     {SetPos(4, 0), Read(Op::Read16, 0x1234, 20)},
     {0x01, 0x23, 0x40}},
    {"Peek 16 at 8", {0xAB, 0x12, 0x34}, {Peek(8, 16, 0x1234, 0)}, {0xAB, 0x12, 0x34}},
    {"Peek 0 bits", {0xFF}, {Peek(0, 0, 0, 0)}, {0xFF}},
    {"Peek 12 bits", {0xAB, 0xCD}, {Peek(0, 12, 0xABC, 0)}, {0xAB, 0xCD}},
    {"Peek 32 off a byte boundary",
     {0x01, 0x23, 0x45, 0x67, 0x89},
     {SetPos(8, 0), Peek(4, 32, 0x12345678, 8)},
     {0x01, 0x23, 0x45, 0x67, 0x89}},
    {"SetPos returns the previous position", {0, 0}, {SetPos(5, 0), SetPos(16, 5), SetPos(0, 16)}, {0, 0}},
    {"WriteBits 3 then 5", {0x00}, {WriteBits(5, 3, 3), WriteBits(3, 5, 8)}, {0xA3}},
    {"WriteBits clears the rest of its byte", {0xFF}, {WriteBits(1, 1, 1)}, {0x80}},
    {"WriteBits across a byte boundary", {0x80, 0xFF}, {SetPos(6, 0), WriteBits(0xF, 4, 10)}, {0x83, 0xC0}},
    {"Write16", {0xEE, 0xEE}, {Write(Op::Write16, 0xBEEF, 16)}, {0xBE, 0xEF}},
    {"Write32 at 32",
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     {SetPos(32, 0), Write(Op::Write32, 0x1234, 64)},
     {0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x12, 0x34}},
    {"Poke 32 bits at 0",
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
     {SetPos(40, 0), Poke(0, 0x1A, 32, 40)},
     {0x00, 0x00, 0x00, 0x1A, 0xEE, 0xEE}},
    {"Poke keeps the bits around it", {0xFF}, {Poke(4, 3, 2, 0)}, {0xFF}},
    {"Poke clears only its field", {0xFF}, {Poke(4, 0, 2, 0)}, {0xF3}},
    {"Poke across a byte boundary", {0xFF, 0xFF}, {Poke(6, 0, 4, 0)}, {0xFC, 0x3F}},
    {"Poke 12 bits off a byte boundary", {0xFF, 0xFF, 0xFF}, {Poke(4, 0xABC, 12, 0)}, {0xFA, 0xBC, 0xFF}},
};

class BitStreamCases : public ::testing::TestWithParam<Case> {};

TEST_P(BitStreamCases, GivesTheValuesPositionsAndBytes) {
  const Case& c = GetParam();
  // A copy, because the parameter is const and the stream writes in place.
  Bytes buffer = c.before;
  CBitStream s(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const uint32_t got = Apply(s, step);
    if (step.op != Op::Write8 && step.op != Op::Write16 && step.op != Op::Write32 && step.op != Op::PokeBits) {
      EXPECT_EQ(got, step.expect) << "step " << i;
    }
    EXPECT_EQ(s.GetPos(), step.posAfter) << "step " << i;
  }
  EXPECT_EQ(buffer, c.after);
  EXPECT_FALSE(s.Overrun());
}

INSTANTIATE_TEST_SUITE_P(Table, BitStreamCases, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // GoogleTest refuses spaces and punctuation in these names, so "Peek 0 bits" becomes
  // Peek_0_bits. Two rows whose names differ only there would clash.
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// Operations that would leave the buffer: nothing outside it is read or written, reads give 0,
// and the stream remembers it.
struct OverrunCase {
  const char* name;
  uint32_t startPos;
  Step step;
  // The position is checked against this, not against the posAfter inside step.
  uint32_t posAfter;
};

// Reads and writes that do not fit leave the position at the end, 16, while peeks and pokes leave
// it alone. The far peek guards the range check against wrapping: 0xFFFFFFF0 + 32 is 16 in 32
// bits, which would pass for a field that just fits.
const OverrunCase kOverruns[] = {
    {"Read16 over one byte", 8, Read(Op::Read16, 0, 0), 16},
    {"Read32 past the end", 0, Read(Op::Read32, 0, 0), 16},
    {"ReadBits past the end", 12, ReadBits(5, 0, 0), 16},
    {"Peek past the end", 4, Peek(8, 9, 0, 0), 4},
    {"Peek from far beyond", 4, Peek(0xFFFFFFF0u, 32, 0, 0), 4},
    {"Peek wider than 32", 0, Peek(0, 33, 0, 0), 0},
    {"Write32 past the end", 0, Write(Op::Write32, 0x12345678, 0), 16},
    {"WriteBits past the end", 14, WriteBits(7, 3, 0), 16},
    {"Poke past the end", 0, Poke(9, 0x7F, 8, 0), 0},
    {"Write8 from beyond the end", 40, Write(Op::Write8, 0x12, 0), 16},
};

class BitStreamOverruns : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(BitStreamOverruns, StayInsideTheBuffer) {
  const OverrunCase& c = GetParam();
  Bytes buffer = {0xAA, 0x55, 0xC3, 0x3C}; // the stream gets the first two bytes only
  // The last two bytes are real memory, so a stray write there would show up in the comparison
  // below.
  CBitStream s(buffer.data(), 16);
  s.SetPos(c.startPos);
  const uint32_t got = Apply(s, c.step);
  // WriteBits returns the position even when it fails.
  EXPECT_EQ(got, c.step.op == Op::WriteBits ? s.GetPos() : 0u);
  EXPECT_TRUE(s.Overrun());
  EXPECT_EQ(s.GetPos(), c.posAfter);
  // A write that fits only in part writes nothing: 3 bits at 14 have room for 2, yet the second
  // byte stays 0x55.
  EXPECT_EQ(buffer, (Bytes{0xAA, 0x55, 0xC3, 0x3C}));
}

INSTANTIATE_TEST_SUITE_P(Table, BitStreamOverruns, ::testing::ValuesIn(kOverruns), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(BitStream, ReadingTheLastBitsIsNoOverrunAndInitClearsTheFlag) {
  Bytes buffer = {0x12, 0x34};
  CBitStream s(buffer.data(), 16);
  EXPECT_EQ(s.Read16(), 0x1234);
  EXPECT_FALSE(s.Overrun());
  EXPECT_EQ(s.Read8(), 0);
  EXPECT_TRUE(s.Overrun());
  s.Init(buffer.data(), 16);
  EXPECT_FALSE(s.Overrun());
  EXPECT_EQ(s.GetPos(), 0u);
}

TEST(BitStream, SkipBytesPointsIntoTheBufferAndNeverWraps) {
  Bytes buffer = {1, 2, 3, 4, 5, 6};
  CBitStream s(buffer.data(), 48);
  s.Read16();
  // Read16 left the position at bit 16, so the pointer is to byte 2; 16 + 3 × 8 gives 40.
  EXPECT_EQ(s.SkipBytes(3), buffer.data() + 2);
  EXPECT_EQ(s.GetPos(), 40u);
  EXPECT_FALSE(s.Overrun());
  // Wrapped, the product would be 0xFFFFFFF8, and adding the position 40 would give 32, a place
  // inside the buffer.
  EXPECT_EQ(s.SkipBytes(0xFFFFFFFFu), nullptr); // 8 × count does not fit in 32 bits
  EXPECT_TRUE(s.Overrun());
  EXPECT_EQ(s.GetPos(), 48u);
}

TEST(BitStream, WriteBytesEqualsWrite8OnAndOffAByteBoundary) {
  const Bytes data = {0x81, 0x42, 0xFF};
  // From 0 the bytes land whole; from 3 each one is split over two bytes of the buffer, ending at
  // bit 27 of 40.
  for (uint32_t start : {0u, 3u}) {
    Bytes a(5, 0), b(5, 0);
    CBitStream sa(a.data(), 40), sb(b.data(), 40);
    sa.SetPos(start);
    sb.SetPos(start);
    sa.WriteBytes(data.data(), 3);
    for (uint8_t byte : data)
      sb.Write8(byte);
    EXPECT_EQ(a, b) << "start " << start;
    EXPECT_EQ(sa.GetPos(), sb.GetPos());
  }
}

} // namespace
