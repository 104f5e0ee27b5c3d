#pragma once

#include "msg/CMessage.h"

#include <cstdint>

// The messages of the image-transfer protocol. Even types are the tool's requests, odd types the
// instrument's replies; type n + 1 answers type n.
namespace ITType {
enum : uint32_t {
  MemoryInfoRequest = 0,
  MemoryInfoReply = 1,
  TransferStart = 2,
  TransferStartReply = 3,
  DataBlock = 4,
  DataBlockReply = 5,
  TransferEnd = 6,
  TransferEndReply = 7,
  EraseBlock = 8,
  EraseBlockReply = 9,
  Msg10 = 10,
  Msg11 = 11,
  Msg12 = 12,
  Msg13 = 13,
  Msg14 = 14,
  Msg15 = 15,
  Msg16 = 16,
  Msg17 = 17,
  Highest = Msg17,
};
}

// Type 0.
using CITMemoryInfoRequest = CEmptyMessage;

// Type 1: three lists of memory areas. In list 0, entry 0, first is where the image goes and
// third the size of one erase block.
class CITMemoryInfoReply : public CMessage {
public:
  static constexpr uint32_t kListCount = 3;
  static constexpr uint32_t kMaxEntries = 16;

  struct Entry {
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0;
  };
  // A count above kMaxEntries is carried without entries: decoding reads none and goes on with
  // the next list right after the count, and encoding writes none, so both agree.
  struct List {
    uint16_t count = 0;
    Entry entries[kMaxEntries];
  };

  explicit CITMemoryInfoReply(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  List lists[kListCount];
};

// Types 3, 5, 7, 9 and 11: 0 means done, anything else failed.
class CITResultReply : public CMessage {
public:
  CITResultReply(CProtocol& protocol, uint32_t type) : CMessage(protocol), m_type(type) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;
  uint32_t GetType() const { return m_type; }

  uint16_t result = 0;

private:
  uint32_t m_type;
};

// The layout that types 2 and 14 share: u16, u16, u32, u32.
class CITRangeMessage : public CMessage {
public:
  CITRangeMessage(CProtocol& protocol, uint32_t type) : CMessage(protocol), m_type(type) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint16_t destination = 0;
  uint16_t reserved = 0;
  uint32_t address = 0;
  uint32_t length = 0;

private:
  uint32_t m_type;
};

// Type 2. destination 0 is the erased update memory, 1 the instrument's RAM.
class CITTransferStart : public CITRangeMessage {
public:
  static constexpr uint16_t kToUpdateMemory = 0;
  static constexpr uint16_t kToRam = 1;
  explicit CITTransferStart(CProtocol& protocol) : CITRangeMessage(protocol, ITType::TransferStart) {}
};

// Type 14, laid out as type 2; not used by the tool.
class CITMsg14 : public CITRangeMessage {
public:
  explicit CITMsg14(CProtocol& protocol) : CITRangeMessage(protocol, ITType::Msg14) {}
};

// Type 4: a count and that many raw bytes. On sending, data points at the bytes to send; after
// decoding it points into the received packet and is valid only while the handler runs.
class CITDataBlock : public CMessage {
public:
  explicit CITDataBlock(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint32_t count = 0;
  const uint8_t* data = nullptr;
};

// Type 6: the 16-bit byte sum of all data sent in this transfer.
class CITTransferEnd : public CMessage {
public:
  explicit CITTransferEnd(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint16_t checksum = 0;
};

// Type 8: erase block number `block`, counted from 0.
class CITEraseBlock : public CMessage {
public:
  explicit CITEraseBlock(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint32_t block = 0;
};

// Types 10, 12, 13, 15, 16 and 17 belong to the protocol but the tool neither sends nor uses
// them; it only needs their layouts to decode and ignore them.
class CITMsg10 : public CEmptyMessage {
public:
  explicit CITMsg10(CProtocol& protocol) : CEmptyMessage(protocol, ITType::Msg10) {}
};

class CITMsg12 : public CMessage {
public:
  explicit CITMsg12(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint8_t value1 = 0;
  uint8_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
};

class CITMsg13 : public CMessage {
public:
  explicit CITMsg13(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint8_t value1 = 0;
  uint32_t value2 = 0;
};

// Type 15: u16, then a count and that many bytes (data as in CITDataBlock).
class CITMsg15 : public CMessage {
public:
  explicit CITMsg15(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint16_t value1 = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;
};

// Type 16: u16, u16, u32, then a count and that many bytes (data as in CITDataBlock).
class CITMsg16 : public CMessage {
public:
  explicit CITMsg16(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint16_t value1 = 0;
  uint16_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;
};

class CITMsg17 : public CMessage {
public:
  explicit CITMsg17(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint16_t value1 = 0;
  uint32_t value2 = 0;
};
