/*
 * Packs and unpacks bit fields, most significant bit first, in a caller's buffer. Public
 * operations check that the whole field fits before touching memory; wider fields are then split
 * into pieces of at most 8 bits for helpers that do no checking themselves. Reads and writes share
 * one position, while peeks and pokes take their own and leave it alone. Sequential writes clear
 * what follows in the byte, so a field patched in later must go through PokeBits, which preserves
 * its neighbours.
 */
#include "msg/CBitStream.h"

#include <cstring>

namespace {

constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kMaxFieldBits = 32;

// Shifting a 32-bit value by 32 is undefined in C++, hence the separate case for full width.
constexpr uint32_t Mask(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

} // namespace

void CBitStream::Init(uint8_t* data, uint32_t sizeInBits) {
  m_data = data;
  // A null buffer gets size 0, so every field of one bit or more fails the fit check before the
  // pointer is used.
  m_size = data ? sizeInBits : 0;
  m_pos = 0;
  m_overrun = false;
}

uint32_t CBitStream::SetPos(uint32_t pos) {
  const uint32_t previous = m_pos;
  m_pos = pos;
  return previous;
}

void CBitStream::Overrun(bool movePosition) {
  m_overrun = true;
  if (movePosition)
    m_pos = m_size;
}

// One field of at most 8 bits, which touches at most two bytes.
uint32_t CBitStream::PeekSmall(uint32_t pos, uint32_t n) const {
  const uint8_t* p = m_data + pos / kBitsPerByte;
  // k counts the bits that spill into the second byte. At bit 6 with n = 5, k is 3: two bits come
  // from p[0] and three from the top of p[1]. When k is 0 or less, p[1] is not touched, as it may
  // lie past the buffer.
  const int k = static_cast<int>(pos % kBitsPerByte + n) - static_cast<int>(kBitsPerByte);
  uint32_t bits;
  if (k <= 0)
    bits = static_cast<uint32_t>(p[0] >> -k);
  else
    bits = static_cast<uint8_t>((p[0] << k) | (p[1] >> (kBitsPerByte - k)));
  return bits & Mask(n);
}

void CBitStream::PokeSmall(uint32_t pos, uint32_t value, uint32_t n) {
  uint8_t* p = m_data + pos / kBitsPerByte;
  const int k = static_cast<int>(pos % kBitsPerByte + n) - static_cast<int>(kBitsPerByte);
  value &= Mask(n);
  if (k <= 0) {
    const uint32_t mask = Mask(n) << -k;
    p[0] = static_cast<uint8_t>((p[0] & ~mask) | (value << -k));
  } else {
    // The first n - k bits of the field sit at the low end of p[0], the other k at the top of
    // p[1]; both masks keep the neighbouring bits.
    const uint32_t firstMask = Mask(n - k);
    p[0] = static_cast<uint8_t>((p[0] & ~firstMask) | (value >> k));
    const uint32_t secondMask = Mask(k) << (kBitsPerByte - k);
    p[1] = static_cast<uint8_t>((p[1] & ~secondMask) | ((value << (kBitsPerByte - k)) & secondMask));
  }
}

uint32_t CBitStream::ReadBits(uint32_t n) {
  if (n > kMaxFieldBits || !Fits(m_pos, n)) {
    Overrun(true);
    return 0;
  }
  const uint32_t value = n <= kBitsPerByte ? PeekSmall(m_pos, n) : PeekBits(m_pos, n);
  m_pos += n;
  return value;
}

uint32_t CBitStream::PeekBits(uint32_t pos, uint32_t n) {
  if (n > kMaxFieldBits || !Fits(pos, n)) {
    Overrun(false);
    return 0;
  }
  // Must come before the group count, where n - 1 would wrap around.
  if (n == 0)
    return 0;
  uint32_t value = 0;
  // Using n - 1 leaves 1 to 8 bits for the last piece: 20 bits give two groups and a rest of 4, 16
  // give one and 8.
  const uint32_t groups = (n - 1) / kBitsPerByte;
  for (uint32_t i = 0; i < groups; ++i, pos += kBitsPerByte)
    value = (value << kBitsPerByte) | PeekSmall(pos, kBitsPerByte);
  const uint32_t rest = n - groups * kBitsPerByte;
  return (value << rest) | PeekSmall(pos, rest);
}

uint8_t CBitStream::Read8() { return static_cast<uint8_t>(ReadBits(8)); }

// The wider fields go whole or not at all: a field that does not fit is neither half read nor
// half written.
uint16_t CBitStream::Read16() {
  if (!Fits(m_pos, 16)) {
    Overrun(true);
    return 0;
  }
  // Read in its own statement because C++ does not fix the order in which the operands of | are
  // evaluated.
  const uint32_t high = Read8();
  return static_cast<uint16_t>((high << 8) | Read8());
}

uint32_t CBitStream::Read32() {
  if (!Fits(m_pos, 32)) {
    Overrun(true);
    return 0;
  }
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 8) | Read8();
  return value;
}

uint32_t CBitStream::WriteBits(uint32_t value, uint32_t n) {
  if (n > kMaxFieldBits || !Fits(m_pos, n)) {
    Overrun(true);
    return m_pos;
  }
  if (n == 0)
    return m_pos;
  if (n > kBitsPerByte) {
    // The check above covered the whole width, so no piece can fail halfway. For n = 12, the top 8
    // bits go first, then the low 4.
    const uint32_t groups = (n - 1) / kBitsPerByte;
    for (uint32_t i = 0; i < groups; ++i)
      WriteBits((value >> (n - kBitsPerByte * (i + 1))) & 0xFF, kBitsPerByte);
    return WriteBits(value & Mask(n - groups * kBitsPerByte), n - groups * kBitsPerByte);
  }
  uint8_t* p = m_data + m_pos / kBitsPerByte;
  const uint32_t offset = m_pos % kBitsPerByte;
  const int k = static_cast<int>(offset + n) - static_cast<int>(kBitsPerByte);
  value &= Mask(n);
  if (k <= 0) {
    const uint32_t keep = ~Mask(kBitsPerByte - offset) & 0xFF;
    p[0] = static_cast<uint8_t>((p[0] & keep) | (value << -k));
  } else {
    // Only ORs into p[0], relying on the previous sequential write having cleared the bits after
    // the position.
    p[0] = static_cast<uint8_t>(p[0] | (value >> k));
    p[1] = static_cast<uint8_t>(value << (kBitsPerByte - k));
  }
  m_pos += n;
  return m_pos;
}

void CBitStream::PokeBits(uint32_t pos, uint32_t value, uint32_t n) {
  // A width of 0 counts as an overrun here, unlike in PeekBits and WriteBits.
  if (n == 0 || n > kMaxFieldBits || !Fits(pos, n)) {
    Overrun(false);
    return;
  }
  const uint32_t groups = (n - 1) / kBitsPerByte;
  for (uint32_t i = 0; i < groups; ++i, pos += kBitsPerByte)
    PokeSmall(pos, value >> (n - kBitsPerByte * (i + 1)), kBitsPerByte);
  PokeSmall(pos, value, n - groups * kBitsPerByte);
}

void CBitStream::Write8(uint32_t value) { WriteBits(value & 0xFF, 8); }

void CBitStream::Write16(uint32_t value) {
  if (!Fits(m_pos, 16)) {
    Overrun(true);
    return;
  }
  Write8(value >> 8);
  Write8(value);
}

void CBitStream::Write32(uint32_t value) {
  if (!Fits(m_pos, 32)) {
    Overrun(true);
    return;
  }
  Write8(value >> 24);
  Write8(value >> 16);
  Write8(value >> 8);
  Write8(value);
}

void CBitStream::WriteBytes(const uint8_t* bytes, uint32_t count) {
  // The product is taken in 64 bits: a count of 0x20000000 would wrap to 0 bits in 32 and pass the
  // check.
  if (!Fits(m_pos, uint64_t{count} * kBitsPerByte)) {
    Overrun(true);
    return;
  }
  if (count == 0)
    return;
  // Whole bytes on a byte boundary are a plain copy; the bit path gives the same result.
  if (!bytes) {
    // Nothing to copy from: keep the packet's length right and its contents defined.
    for (uint32_t i = 0; i < count; ++i)
      Write8(0);
    return;
  }
  if (m_pos % kBitsPerByte == 0) {
    std::memcpy(m_data + m_pos / kBitsPerByte, bytes, count);
    m_pos += count * kBitsPerByte;
    return;
  }
  for (uint32_t i = 0; i < count; ++i)
    Write8(bytes[i]);
}

const uint8_t* CBitStream::SkipBytes(uint32_t count) {
  if (!Fits(m_pos, uint64_t{count} * kBitsPerByte)) {
    Overrun(true);
    return nullptr;
  }
  // The division drops any bit offset, so the position should be on a byte boundary.
  const uint8_t* start = m_data + m_pos / kBitsPerByte;
  m_pos += count * kBitsPerByte;
  return start;
}
