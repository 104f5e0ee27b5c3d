/*
 * Simulates a flash-like memory that takes in one image at a time. A transfer goes through Erase,
 * Start, Write and End in that order: erasing marks blocks clean, starting uses that mark up,
 * writing fills the range front to back with a running sum, and ending compares that sum with the
 * sender's. A kept image is just an offset and a length into the same bytes. That holds because
 * its blocks can be written again only after an erase, and any erase drops the image.
 */
#include "sim/CSimUpdateMemory.h"

#include "image/ByteSum16.h"

#include <algorithm>

namespace Sim {

namespace {
constexpr std::uint8_t kUnwrittenFlash = 0x00; // what a never-erased memory holds
}

// The block count rounds up, so 100 bytes in blocks of 64 give (100 + 63) / 64 = 2 blocks. A block
// size of 0 is taken as 1 to keep the division defined.
CSimUpdateMemory::CSimUpdateMemory(std::uint32_t address, std::uint32_t size, std::uint32_t blockSize)
    : m_address(address), m_blockSize(blockSize ? blockSize : 1), m_bytes(size, kUnwrittenFlash),
      m_clean((static_cast<std::uint64_t>(size) + m_blockSize - 1) / m_blockSize, false) {}

std::uint16_t CSimUpdateMemory::Erase(std::uint32_t block) {
  if (block >= GetBlockCount())
    return SimResult::kNoSuchBlock;
  const std::uint64_t begin = static_cast<std::uint64_t>(block) * m_blockSize;
  // The last block may be shorter than the rest and then stops at the memory's end.
  const std::uint64_t end = std::min<std::uint64_t>(begin + m_blockSize, m_bytes.size());
  std::fill(m_bytes.begin() + static_cast<std::ptrdiff_t>(begin), m_bytes.begin() + static_cast<std::ptrdiff_t>(end),
            kErasedByte);
  m_clean[block] = true;
  if (m_state == TransferState::Open)
    m_state = TransferState::Incomplete;
  m_hasImage = false;
  ++m_eraseCount;
  ++m_changes;
  return SimResult::kOk;
}

std::uint16_t CSimUpdateMemory::Start(std::uint16_t destination, std::uint32_t address, std::uint32_t length) {
  if (destination != 0)
    return SimResult::kUnsupportedDestination;
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  if (length == 0 || address < m_address || end > static_cast<std::uint64_t>(m_address) + m_bytes.size())
    return SimResult::kOutOfRange;
  const std::uint32_t offset = address - m_address;
  // With blocks of 0x10000, offset 0x18000 and length 0x10000 touch blocks 1 to 2, since 0x27FFF /
  // 0x10000 is 2.
  const std::uint32_t first = offset / m_blockSize;
  const std::uint32_t last =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(offset) + length - 1) / m_blockSize);
  // All blocks are checked before anything changes, so a refused start leaves an open transfer
  // running.
  for (std::uint32_t block = first; block <= last; ++block) {
    if (!m_clean[block])
      return SimResult::kNotErased;
  }
  if (m_state == TransferState::Open)
    m_state = TransferState::Incomplete;
  // From now on these blocks hold this transfer, whatever becomes of it.
  for (std::uint32_t block = first; block <= last; ++block)
    m_clean[block] = false;
  m_state = TransferState::Open;
  m_offset = offset;
  m_length = length;
  m_received = 0;
  m_sum = 0;
  m_senderChecksum = 0;
  m_dataBlocks = 0;
  ++m_changes;
  return SimResult::kOk;
}

std::uint16_t CSimUpdateMemory::Write(const std::uint8_t* data, std::uint32_t count) {
  if (m_state != TransferState::Open)
    return SimResult::kNoTransfer;
  if (count > m_length - m_received)
    return SimResult::kPastLength;
  // With count 0 the index could be one past the last byte, so the copy is skipped.
  if (count > 0)
    m_sum = CopyWithByteSum16(&m_bytes[m_offset + m_received], data, count, m_sum);
  m_received += count;
  ++m_dataBlocks;
  return SimResult::kOk;
}

std::uint16_t CSimUpdateMemory::End(std::uint16_t checksum) {
  if (m_state != TransferState::Open)
    return SimResult::kNoTransfer;
  // Stored before the checks, so that a refused transfer still shows what the sender claimed.
  m_senderChecksum = checksum;
  if (m_received != m_length) {
    m_state = TransferState::Incomplete;
    return SimResult::kIncomplete;
  }
  if (checksum != m_sum) {
    m_state = TransferState::ChecksumMismatch;
    return SimResult::kChecksumMismatch;
  }
  m_state = TransferState::Complete;
  m_hasImage = true;
  m_imageOffset = m_offset;
  m_imageLength = m_length;
  return SimResult::kOk;
}

void CSimUpdateMemory::Abandon() {
  if (m_state == TransferState::Open)
    m_state = TransferState::Incomplete;
}

bool CSimUpdateMemory::Read(std::uint32_t address, std::uint32_t length, std::vector<std::uint8_t>& out) const {
  const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
  if (address < m_address || end > static_cast<std::uint64_t>(m_address) + m_bytes.size())
    return false;
  const auto begin = m_bytes.begin() + (address - m_address);
  out.assign(begin, begin + length);
  return true;
}

std::vector<std::uint8_t> CSimUpdateMemory::GetImage() const {
  if (!m_hasImage)
    return {};
  const auto begin = m_bytes.begin() + m_imageOffset;
  return std::vector<std::uint8_t>(begin, begin + m_imageLength);
}

} // namespace Sim
