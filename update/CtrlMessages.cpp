/*
 * Turns the control protocol's messages that carry fields into packets and back. Encode opens the
 * packet with BeginEncode and the message's type, writes the fields in order and returns what
 * EndEncode gives; Decode mirrors this with BeginDecode and EndDecode and overwrites the object's
 * own fields. The fields carry no tags, so both halves of a pair must keep the same order and
 * widths. Only the protocol list varies in length with its content.
 */
#include "update/CtrlMessages.h"

namespace {
// Bits that follow CtrlInfo's fields in a packet that carries its zero byte: the byte and the CRC.
constexpr uint32_t kInfoPadAndTrailerBits = 8 + 16;
constexpr uint32_t kRebootModeMask = 0x7F;
} // namespace

uint32_t CtrlInfo::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::Info);
  stream.Write8(field1);
  stream.Write8(field2);
  stream.Write16(field3);
  stream.Write8(static_cast<uint32_t>(mode));
  stream.Write8(static_cast<uint32_t>(field5));
  stream.Write16(field6);
  stream.Write16(field7);
  stream.Write32(field8);
  stream.Write8(0);
  return EndEncode(stream);
}

uint32_t CtrlInfo::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::Info);
  field1 = stream.Read8();
  field2 = stream.Read8();
  field3 = stream.Read16();
  mode = stream.Read8();
  field5 = stream.Read8();
  field6 = stream.Read16();
  field7 = stream.Read16();
  field8 = stream.Read32();
  // With 24 bits left the zero byte is there and is consumed; with 16 only the CRC is left and
  // must stay for EndDecode. The first test keeps the unsigned subtraction from wrapping when the
  // position is past the end.
  if (stream.GetSize() >= stream.GetPos() && stream.GetSize() - stream.GetPos() >= kInfoPadAndTrailerBits)
    stream.Read8();
  return EndDecode(stream);
}

CtrlProtocols::CtrlProtocols(CProtocol& protocol) : CMessage(protocol), present{}, version{} {}

uint32_t CtrlProtocols::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::Protocols);
  // The count precedes the entries but is known only after the loop, so its place is remembered
  // and filled in later. Indices 1 and 5 with versions 2 and 3 give the bytes 2, 1, 2, 5, 3.
  const uint32_t countPos = stream.GetPos();
  stream.Write8(0);
  uint32_t count = 0;
  for (uint32_t index = 0; index < kTableSize; ++index) {
    if (!present[index])
      continue;
    stream.Write8(index);
    stream.Write8(static_cast<uint32_t>(version[index]));
    ++count;
  }
  stream.PokeBits(countPos, count, 8);
  return EndEncode(stream);
}

uint32_t CtrlProtocols::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::Protocols);
  // Only the flags are cleared: a version left from an earlier decode stays, so it means something
  // only where present is true.
  for (bool& p : present)
    p = false;
  const uint32_t count = stream.Read8();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = stream.Read8();
    // Read before the index is checked, so that a skipped entry still leaves the stream at the
    // next pair. If an index comes twice, the later version wins.
    const uint32_t entryVersion = stream.Read8();
    // The table only knows the indices a port can carry; anything beyond is not a protocol here.
    if (index < kTableSize) {
      present[index] = true;
      version[index] = static_cast<int32_t>(entryVersion);
    }
  }
  return EndDecode(stream);
}

uint32_t CtrlReboot::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::Reboot);
  // A mode of 0x84 goes out as 0x04.
  stream.Write8(static_cast<uint32_t>(mode) & kRebootModeMask);
  return EndEncode(stream);
}

uint32_t CtrlReboot::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::Reboot);
  mode = stream.Read8();
  return EndDecode(stream);
}

uint32_t CtrlStartCode::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::StartCode);
  stream.Write32(address);
  return EndEncode(stream);
}

uint32_t CtrlStartCode::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::StartCode);
  address = stream.Read32();
  return EndDecode(stream);
}

uint32_t CtrlGetVersion::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::GetVersion);
  stream.Write8(static_cast<uint32_t>(which));
  return EndEncode(stream);
}

uint32_t CtrlGetVersion::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::GetVersion);
  which = stream.Read8();
  return EndDecode(stream);
}

uint32_t CtrlVersion::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::Version);
  stream.Write8(static_cast<uint32_t>(kind));
  stream.Write16(version);
  stream.Write16(build);
  return EndEncode(stream);
}

uint32_t CtrlVersion::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::Version);
  kind = stream.Read8();
  // Both numbers are read whatever kind says, so check kind before using them.
  version = stream.Read16();
  build = stream.Read16();
  return EndDecode(stream);
}

uint32_t CtrlValue32::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::Value32);
  stream.Write32(value);
  return EndEncode(stream);
}

uint32_t CtrlValue32::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::Value32);
  value = stream.Read32();
  return EndDecode(stream);
}

uint32_t CtrlValue8::Encode(CBitStream& stream) const {
  BeginEncode(stream, CtrlType::Value8);
  // Only values from 0 to 255 can come back unchanged from Decode, which reads a single byte.
  stream.Write8(static_cast<uint32_t>(value));
  return EndEncode(stream);
}

uint32_t CtrlValue8::Decode(CBitStream& stream) {
  BeginDecode(stream, CtrlType::Value8);
  value = stream.Read8();
  return EndDecode(stream);
}
