#pragma once
// The instrument's update memory, flash-like: a block must be erased before it is written, and
// one transfer writes a range of freshly erased blocks from start to end. Keeps the image of the
// last transfer that ended with the right checksum until it is installed or erased over. Not
// thread-safe: its owner serialises every call.

#include <cstdint>
#include <vector>

namespace Sim {

// Result values of the image-transfer answers. 0 is success; each refusal has its own value so
// that a trace or a test can tell them apart.
namespace SimResult {
constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kNoSuchBlock = 2;
constexpr std::uint16_t kUnsupportedDestination = 3;
constexpr std::uint16_t kOutOfRange = 4;
constexpr std::uint16_t kNotErased = 5;
constexpr std::uint16_t kNoTransfer = 6;
constexpr std::uint16_t kPastLength = 7;
constexpr std::uint16_t kIncomplete = 8;
constexpr std::uint16_t kChecksumMismatch = 9;
constexpr std::uint16_t kUnsupported = 10;
constexpr std::uint16_t kNotShown = 11;
} // namespace SimResult

class CSimUpdateMemory {
public:
  static constexpr std::uint8_t kErasedByte = 0xFF;

  enum class TransferState { None, Open, Complete, ChecksumMismatch, Incomplete };

  // blockSize > 0 and address + size within 32 bits (the options check both).
  CSimUpdateMemory(std::uint32_t address, std::uint32_t size, std::uint32_t blockSize);

  std::uint32_t GetAddress() const { return m_address; }
  std::uint32_t GetSize() const { return static_cast<std::uint32_t>(m_bytes.size()); }
  std::uint32_t GetBlockSize() const { return m_blockSize; }
  std::uint32_t GetBlockCount() const { return static_cast<std::uint32_t>(m_clean.size()); }

  // Erasing changes what the memory holds: an open transfer ends and a kept image is gone.
  std::uint16_t Erase(std::uint32_t block);
  // Opens a transfer of length bytes to address in this memory (destination 0): the range must
  // lie inside the memory and every block it touches must be erased and unwritten since.
  std::uint16_t Start(std::uint16_t destination, std::uint32_t address, std::uint32_t length);
  // The next count bytes of the open transfer; nothing is written unless all fit inside the
  // announced length.
  std::uint16_t Write(const std::uint8_t* data, std::uint32_t count);
  // Ends the open transfer: all announced bytes must have come and their ByteSum16 must equal
  // the sender's checksum. Keeps the image on success.
  std::uint16_t End(std::uint16_t checksum);
  // A transfer not ended by End (the instrument restarted) stays incomplete.
  void Abandon();

  // Up to length bytes at address, if the range lies inside the memory.
  bool Read(std::uint32_t address, std::uint32_t length, std::vector<std::uint8_t>& out) const;

  bool HasImage() const { return m_hasImage; }
  // The kept image (empty if none).
  std::vector<std::uint8_t> GetImage() const;
  // The kept image has been installed or refused: it is no longer pending.
  void ForgetImage() { m_hasImage = false; }

  TransferState GetTransferState() const { return m_state; }
  std::uint32_t GetReceivedBytes() const { return m_received; }
  std::uint32_t GetTransferLength() const { return m_length; }
  std::uint16_t GetReceivedSum() const { return m_sum; }
  std::uint16_t GetSenderChecksum() const { return m_senderChecksum; }
  std::uint32_t GetEraseCount() const { return m_eraseCount; }
  std::uint32_t GetDataBlockCount() const { return m_dataBlocks; }
  // Counts every erase and every opened transfer: what the memory holds may have changed.
  std::uint32_t GetChangeCount() const { return m_changes; }

private:
  std::uint32_t m_address;
  std::uint32_t m_blockSize;
  std::vector<std::uint8_t> m_bytes;
  std::vector<bool> m_clean; // per block: erased and not written since

  TransferState m_state = TransferState::None;
  std::uint32_t m_offset = 0; // of the transfer, from the memory's start
  std::uint32_t m_length = 0;
  std::uint32_t m_received = 0;
  std::uint16_t m_sum = 0;
  std::uint16_t m_senderChecksum = 0;
  std::uint32_t m_eraseCount = 0;
  std::uint32_t m_dataBlocks = 0;
  std::uint32_t m_changes = 0;

  bool m_hasImage = false;
  std::uint32_t m_imageOffset = 0;
  std::uint32_t m_imageLength = 0;
};

} // namespace Sim
