#pragma once

#include "msg/CMessage.h"

#include <cstdint>

// The messages of the control protocol.
namespace CtrlType {
enum : uint32_t {
  GetInfo = 0,
  Info = 1,
  GetProtocols = 2,
  Protocols = 3,
  Reboot = 4,
  StartCode = 5,
  GetVersion = 6,
  Version = 7,
  Value32 = 8,
  Value8 = 9,
  Highest = Value8,
};
}

// The instrument's modes, in CtrlInfo and CtrlReboot.
namespace CtrlMode {
constexpr int32_t kOS = 0;
constexpr int32_t kTest = 1;
constexpr int32_t kUpdate = 4;
} // namespace CtrlMode

// Type 0, shared with the other protocols.
using CtrlGetInfo = CEmptyMessage;

// Type 1: who the instrument is. Only mode (the mode it runs now) is interpreted. The eight fields
// take 14 bytes; a zero byte follows them on the wire, so the packet is 33 bytes long. Decoding
// needs the 14 bytes and takes the zero byte too when the packet has it.
class CtrlInfo : public CMessage {
public:
  explicit CtrlInfo(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint8_t field1 = 0;
  uint8_t field2 = 0;
  uint16_t field3 = 0;
  int32_t mode = 0;   // u8 on the wire
  int32_t field5 = 0; // u8 on the wire
  uint16_t field6 = 0;
  uint16_t field7 = 0;
  uint32_t field8 = 0;
};

// Type 2.
class CtrlGetProtocols : public CEmptyMessage {
public:
  explicit CtrlGetProtocols(CProtocol& protocol) : CEmptyMessage(protocol, CtrlType::GetProtocols) {}
};

// Type 3: which protocols the instrument speaks, as a table by protocol index. On the wire a count
// and then (index, version) byte pairs; entries for an index beyond the table are skipped.
class CtrlProtocols : public CMessage {
public:
  static constexpr uint32_t kTableSize = 11;

  explicit CtrlProtocols(CProtocol& protocol);
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  bool present[kTableSize];
  int32_t version[kTableSize]; // u8 on the wire
};

// Type 4: restart in the given mode. Bit 7 of the mode is never sent.
class CtrlReboot : public CMessage {
public:
  explicit CtrlReboot(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  int32_t mode = 0; // u8 on the wire
};

// Type 5: where the instrument's code section starts.
class CtrlStartCode : public CMessage {
public:
  explicit CtrlStartCode(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint32_t address = 0;
};

// Type 6: asks for the OS (which = kOS) or boot (which = kBoot) version.
class CtrlGetVersion : public CMessage {
public:
  static constexpr int32_t kOS = 0;
  static constexpr int32_t kBoot = 4;

  explicit CtrlGetVersion(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  int32_t which = 0; // u8 on the wire
};

// Type 7: a version and build, unless kind is kUnavailable.
class CtrlVersion : public CMessage {
public:
  static constexpr int32_t kUnavailable = 3;

  explicit CtrlVersion(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  int32_t kind = kUnavailable; // u8 on the wire
  uint16_t version = 0xFFFF;
  uint16_t build = 0xFFFF;
};

// Types 8 and 9 belong to the protocol; nobody sends or acts on them.
class CtrlValue32 : public CMessage {
public:
  explicit CtrlValue32(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint32_t value = 0;
};

class CtrlValue8 : public CMessage {
public:
  explicit CtrlValue8(CProtocol& protocol) : CMessage(protocol) {}
  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  int32_t value = 0; // u8 on the wire
};
