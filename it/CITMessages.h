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
class CITMemoryInfoReply : public CFieldMessage<CITMemoryInfoReply> {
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

  explicit CITMemoryInfoReply(CProtocol& protocol) : CFieldMessage(protocol, ITType::MemoryInfoReply) {}

  List lists[kListCount];

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    for (auto& list : m.lists) {
      v.U16(list.count);
      if (list.count > kMaxEntries)
        continue;
      for (uint32_t i = 0; i < list.count; ++i) {
        v.U32(list.entries[i].first);
        v.U32(list.entries[i].second);
        v.U32(list.entries[i].third);
      }
    }
  }
};

// Types 3, 5, 7, 9 and 11: 0 means done, anything else failed.
class CITResultReply : public CFieldMessage<CITResultReply> {
public:
  CITResultReply(CProtocol& protocol, uint32_t type) : CFieldMessage(protocol, type) {}

  uint16_t result = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.result);
  }
};

// The layout that types 2 and 14 share: u16, u16, u32, u32.
class CITRangeMessage : public CFieldMessage<CITRangeMessage> {
public:
  CITRangeMessage(CProtocol& protocol, uint32_t type) : CFieldMessage(protocol, type) {}

  uint16_t destination = 0;
  uint16_t reserved = 0;
  uint32_t address = 0;
  uint32_t length = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.destination);
    v.U16(m.reserved);
    v.U32(m.address);
    v.U32(m.length);
  }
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
class CITDataBlock : public CFieldMessage<CITDataBlock> {
public:
  explicit CITDataBlock(CProtocol& protocol) : CFieldMessage(protocol, ITType::DataBlock) {}

  uint32_t count = 0;
  const uint8_t* data = nullptr;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U32(m.count);
    v.Bytes(m.data, m.count);
  }
};

// Type 6: the 16-bit byte sum of all data sent in this transfer.
class CITTransferEnd : public CFieldMessage<CITTransferEnd> {
public:
  explicit CITTransferEnd(CProtocol& protocol) : CFieldMessage(protocol, ITType::TransferEnd) {}

  uint16_t checksum = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.checksum);
  }
};

// Type 8: erase block number `block`, counted from 0.
class CITEraseBlock : public CFieldMessage<CITEraseBlock> {
public:
  explicit CITEraseBlock(CProtocol& protocol) : CFieldMessage(protocol, ITType::EraseBlock) {}

  uint16_t reserved1 = 0;
  uint16_t reserved2 = 0;
  uint32_t block = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.reserved1);
    v.U16(m.reserved2);
    v.U32(m.block);
  }
};

// Types 10, 12, 13, 15, 16 and 17 belong to the protocol but the tool neither sends nor uses
// them; it only needs their layouts to decode and ignore them.
class CITMsg10 : public CEmptyMessage {
public:
  explicit CITMsg10(CProtocol& protocol) : CEmptyMessage(protocol, ITType::Msg10) {}
};

class CITMsg12 : public CFieldMessage<CITMsg12> {
public:
  explicit CITMsg12(CProtocol& protocol) : CFieldMessage(protocol, ITType::Msg12) {}

  uint8_t value1 = 0;
  uint8_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.value1);
    v.U8(m.value2);
    v.U32(m.value3);
    v.U32(m.value4);
  }
};

class CITMsg13 : public CFieldMessage<CITMsg13> {
public:
  explicit CITMsg13(CProtocol& protocol) : CFieldMessage(protocol, ITType::Msg13) {}

  uint8_t value1 = 0;
  uint32_t value2 = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.value1);
    v.U32(m.value2);
  }
};

// Type 15: u16, then a count and that many bytes (data as in CITDataBlock).
class CITMsg15 : public CFieldMessage<CITMsg15> {
public:
  explicit CITMsg15(CProtocol& protocol) : CFieldMessage(protocol, ITType::Msg15) {}

  uint16_t value1 = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.value1);
    v.U32(m.count);
    v.Bytes(m.data, m.count);
  }
};

// Type 16: u16, u16, u32, then a count and that many bytes (data as in CITDataBlock).
class CITMsg16 : public CFieldMessage<CITMsg16> {
public:
  explicit CITMsg16(CProtocol& protocol) : CFieldMessage(protocol, ITType::Msg16) {}

  uint16_t value1 = 0;
  uint16_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.value1);
    v.U16(m.value2);
    v.U32(m.value3);
    v.U32(m.count);
    v.Bytes(m.data, m.count);
  }
};

class CITMsg17 : public CFieldMessage<CITMsg17> {
public:
  explicit CITMsg17(CProtocol& protocol) : CFieldMessage(protocol, ITType::Msg17) {}

  uint16_t value1 = 0;
  uint32_t value2 = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.value1);
    v.U32(m.value2);
  }
};
