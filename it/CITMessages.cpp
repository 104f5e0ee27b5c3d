/*
 * Writes and reads the fields of each image-transfer message, between a Begin call that takes the
 * message type and an End call whose result is returned. The order and width of the stream calls
 * are the wire layout, so each Encode and its Decode must change together. The same order stands
 * in the Fields templates of the header. Messages with raw bytes put a count in front of them,
 * which tells the reader how far the bytes reach.
 */
#include "it/CITMessages.h"

uint32_t CITMemoryInfoReply::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::MemoryInfoReply);
  for (const List& list : lists) {
    stream.Write16(list.count);
    // A count of 17 would otherwise index past the 16 entries the array holds.
    if (list.count > kMaxEntries)
      continue;
    for (uint32_t i = 0; i < list.count; ++i) {
      stream.Write32(list.entries[i].first);
      stream.Write32(list.entries[i].second);
      stream.Write32(list.entries[i].third);
    }
  }
  return EndEncode(stream);
}

uint32_t CITMemoryInfoReply::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::MemoryInfoReply);
  for (List& list : lists) {
    list.count = stream.Read16();
    // The oversized count stays in the list, so a handler must compare it with kMaxEntries before
    // it reads entries, as CITProtocol does for list 0. Entries not read keep their earlier
    // values.
    if (list.count > kMaxEntries)
      continue;
    for (uint32_t i = 0; i < list.count; ++i) {
      list.entries[i].first = stream.Read32();
      list.entries[i].second = stream.Read32();
      list.entries[i].third = stream.Read32();
    }
  }
  return EndDecode(stream);
}

uint32_t CITResultReply::Encode(CBitStream& stream) const {
  // The type comes from the object, because this one class serves all the replies that carry just
  // a result.
  BeginEncode(stream, m_type);
  stream.Write16(result);
  return EndEncode(stream);
}

uint32_t CITResultReply::Decode(CBitStream& stream) {
  BeginDecode(stream, m_type);
  result = stream.Read16();
  return EndDecode(stream);
}

uint32_t CITRangeMessage::Encode(CBitStream& stream) const {
  BeginEncode(stream, m_type);
  stream.Write16(destination);
  stream.Write16(reserved);
  stream.Write32(address);
  stream.Write32(length);
  return EndEncode(stream);
}

uint32_t CITRangeMessage::Decode(CBitStream& stream) {
  // The object must have been constructed with the type of the packet being read, 2 or 14, since
  // the layout alone does not tell them apart.
  BeginDecode(stream, m_type);
  destination = stream.Read16();
  reserved = stream.Read16();
  address = stream.Read32();
  length = stream.Read32();
  return EndDecode(stream);
}

uint32_t CITDataBlock::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::DataBlock);
  stream.Write32(count);
  // The caller must have count bytes ready at data; the engine keeps count within its block
  // buffer.
  stream.WriteBytes(data, count);
  return EndEncode(stream);
}

uint32_t CITDataBlock::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::DataBlock);
  count = stream.Read32();
  // A handler that needs the bytes after it returns must copy them.
  data = stream.SkipBytes(count);
  return EndDecode(stream);
}

uint32_t CITTransferEnd::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::TransferEnd);
  // Only the low 16 bits of the sum travel: a total of 0x12345 goes out as 0x2345.
  stream.Write16(checksum);
  return EndEncode(stream);
}

uint32_t CITTransferEnd::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::TransferEnd);
  checksum = stream.Read16();
  return EndDecode(stream);
}

uint32_t CITEraseBlock::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::EraseBlock);
  // The reserved fields must be written even when unused, or the receiver would take the block
  // number from the wrong place.
  stream.Write16(reserved1);
  stream.Write16(reserved2);
  stream.Write32(block);
  return EndEncode(stream);
}

uint32_t CITEraseBlock::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::EraseBlock);
  reserved1 = stream.Read16();
  reserved2 = stream.Read16();
  block = stream.Read32();
  return EndDecode(stream);
}

uint32_t CITMsg12::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::Msg12);
  stream.Write8(value1);
  stream.Write8(value2);
  stream.Write32(value3);
  stream.Write32(value4);
  return EndEncode(stream);
}

uint32_t CITMsg12::Decode(CBitStream& stream) {
  // The tool's handler for this message is empty, but its route in CITMessageHandler still decodes
  // the packet first.
  BeginDecode(stream, ITType::Msg12);
  value1 = stream.Read8();
  value2 = stream.Read8();
  value3 = stream.Read32();
  value4 = stream.Read32();
  return EndDecode(stream);
}

uint32_t CITMsg13::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::Msg13);
  stream.Write8(value1);
  stream.Write32(value2);
  return EndEncode(stream);
}

uint32_t CITMsg13::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::Msg13);
  value1 = stream.Read8();
  value2 = stream.Read32();
  return EndDecode(stream);
}

uint32_t CITMsg15::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::Msg15);
  stream.Write16(value1);
  // The count follows value1 here, whereas in CITDataBlock it comes first.
  stream.Write32(count);
  stream.WriteBytes(data, count);
  return EndEncode(stream);
}

uint32_t CITMsg15::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::Msg15);
  value1 = stream.Read16();
  count = stream.Read32();
  data = stream.SkipBytes(count);
  return EndDecode(stream);
}

uint32_t CITMsg16::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::Msg16);
  stream.Write16(value1);
  stream.Write16(value2);
  stream.Write32(value3);
  stream.Write32(count);
  stream.WriteBytes(data, count);
  return EndEncode(stream);
}

uint32_t CITMsg16::Decode(CBitStream& stream) {
  BeginDecode(stream, ITType::Msg16);
  value1 = stream.Read16();
  value2 = stream.Read16();
  value3 = stream.Read32();
  // Has to be read before the bytes, as SkipBytes takes its length from it.
  count = stream.Read32();
  data = stream.SkipBytes(count);
  return EndDecode(stream);
}

uint32_t CITMsg17::Encode(CBitStream& stream) const {
  BeginEncode(stream, ITType::Msg17);
  stream.Write16(value1);
  stream.Write32(value2);
  return EndEncode(stream);
}

uint32_t CITMsg17::Decode(CBitStream& stream) {
  // Differs from CITMsg13 in the width of value1, 16 bits instead of 8, so the two cannot share
  // one layout as types 2 and 14 do.
  BeginDecode(stream, ITType::Msg17);
  value1 = stream.Read16();
  value2 = stream.Read32();
  return EndDecode(stream);
}
