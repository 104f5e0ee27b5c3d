#pragma once

#include <cstdint>

// A bit-level cursor over a caller's byte buffer. Fields of 1 to 32 bits are packed most significant
// bit first, so multi-byte fields come out big-endian on any host. The same object reads and
// writes; the buffer is never allocated or freed here.
//
// Bounds: every operation checks that its field lies inside the first GetSize() bits. A read that
// would leave the buffer yields 0, a write that would leave it changes nothing; either one moves
// the position to the end of the buffer and sets a sticky overrun flag (cleared by Init). So a
// decoder fed a short packet never reads outside the bytes it received, and an encoder never writes
// outside its buffer nor makes GetPos() claim more bytes than the buffer holds. Streams that stay
// inside their size behave as if there were no check.
class CBitStream {
public:
  CBitStream() = default;
  CBitStream(uint8_t* data, uint32_t sizeInBits) { Init(data, sizeInBits); }

  void Init(uint8_t* data, uint32_t sizeInBits);

  uint32_t GetPos() const { return m_pos; }
  // Returns the previous position. Any position is accepted; the next read or write checks it.
  uint32_t SetPos(uint32_t pos);
  uint8_t* GetData() const { return m_data; }
  uint32_t GetSize() const { return m_size; }

  // True once any operation has tried to reach outside the buffer since Init.
  bool Overrun() const { return m_overrun; }

  // n from 1 to 8 (larger n up to 32 also works, as one PeekBits).
  uint32_t ReadBits(uint32_t n);
  // n from 0 to 32; the position does not move.
  uint32_t PeekBits(uint32_t pos, uint32_t n);
  uint8_t Read8();
  uint16_t Read16();
  uint32_t Read32();

  // Writes the low n bits (1 to 8; up to 32 also works) of value and returns the new position.
  // The rest of the byte after the field is cleared, so sequential writes leave no stale bits.
  uint32_t WriteBits(uint32_t value, uint32_t n);
  // Writes the low n bits (1 to 32) of value at pos without touching any bit outside the field
  // and without moving the position.
  void PokeBits(uint32_t pos, uint32_t value, uint32_t n);
  void Write8(uint32_t value);
  void Write16(uint32_t value);
  void Write32(uint32_t value);

  // Raw bytes, the same as Write8 for each byte in turn; a null source writes zeros.
  void WriteBytes(const uint8_t* bytes, uint32_t count);
  // Steps over count bytes and returns where they start in the buffer, without copying them;
  // nullptr if they are not all inside the buffer.
  const uint8_t* SkipBytes(uint32_t count);

private:
  bool Fits(uint32_t pos, uint64_t bits) const { return pos <= m_size && bits <= m_size - pos; }
  // Marks the overrun and parks the position at the end of the buffer.
  void Overrun(bool movePosition);
  uint32_t PeekSmall(uint32_t pos, uint32_t n) const;
  void PokeSmall(uint32_t pos, uint32_t value, uint32_t n);

  uint32_t m_pos = 0;
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  bool m_overrun = false;
};
