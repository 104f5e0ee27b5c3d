/*
 * Turns the display messages into packet fields on a bit stream and back. Each Encode writes its
 * fields between BeginEncode and EndEncode, and the matching Decode reads them between BeginDecode
 * and EndDecode. The fields carry no tags of their own, so both sides must keep the same order and
 * widths and be changed together.
 */
#include "update/DisplayMessages.h"

uint32_t DisplayInfo::Encode(CBitStream& stream) const {
  BeginEncode(stream, DisplayType::Info);
  stream.Write8(static_cast<uint32_t>(capability0));
  stream.Write8(static_cast<uint32_t>(capability1));
  return EndEncode(stream);
}

uint32_t DisplayInfo::Decode(CBitStream& stream) {
  BeginDecode(stream, DisplayType::Info);
  capability0 = stream.Read8();
  capability1 = stream.Read8();
  return EndDecode(stream);
}

uint32_t DisplayText::Encode(CBitStream& stream) const {
  BeginEncode(stream, DisplayType::Text);
  stream.Write8(static_cast<uint32_t>(target));
  stream.Write8(zero1);
  stream.Write8(zero2);
  stream.Write8(zero3);
  // The length goes ahead of the bytes because Decode needs it to know how many to take; one byte
  // limits a text to 255.
  stream.Write8(length);
  stream.WriteBytes(reinterpret_cast<const uint8_t*>(text), length);
  return EndEncode(stream);
}

uint32_t DisplayText::Decode(CBitStream& stream) {
  BeginDecode(stream, DisplayType::Text);
  target = stream.Read8();
  zero1 = stream.Read8();
  zero2 = stream.Read8();
  zero3 = stream.Read8();
  length = stream.Read8();
  // No terminator is added and nothing is copied here, so read exactly length bytes.
  text = reinterpret_cast<const char*>(stream.SkipBytes(length));
  return EndDecode(stream);
}

uint32_t DisplayProgress::Encode(CBitStream& stream) const {
  BeginEncode(stream, DisplayType::Progress);
  stream.Write8(static_cast<uint32_t>(target));
  stream.Write8(zero);
  stream.Write8(flag);
  stream.Write8(percent);
  return EndEncode(stream);
}

uint32_t DisplayProgress::Decode(CBitStream& stream) {
  BeginDecode(stream, DisplayType::Progress);
  target = stream.Read8();
  zero = stream.Read8();
  flag = stream.Read8();
  percent = stream.Read8();
  return EndDecode(stream);
}

uint32_t DisplayResult::Encode(CBitStream& stream) const {
  // The type comes from the object, so one layout serves more than one message type.
  BeginEncode(stream, m_type);
  stream.Write16(static_cast<uint32_t>(result));
  return EndEncode(stream);
}

uint32_t DisplayResult::Decode(CBitStream& stream) {
  BeginDecode(stream, m_type);
  result = stream.Read16();
  return EndDecode(stream);
}
