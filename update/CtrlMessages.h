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
class CtrlInfo : public CFieldMessage<CtrlInfo> {
public:
  explicit CtrlInfo(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::Info) {}

  uint8_t field1 = 0;
  uint8_t field2 = 0;
  uint16_t field3 = 0;
  int32_t mode = 0;   // u8 on the wire
  int32_t field5 = 0; // u8 on the wire
  uint16_t field6 = 0;
  uint16_t field7 = 0;
  uint32_t field8 = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.field1);
    v.U8(m.field2);
    v.U16(m.field3);
    v.U8(m.mode);
    v.U8(m.field5);
    v.U16(m.field6);
    v.U16(m.field7);
    v.U32(m.field8);
    uint8_t zero = 0;
    if (v.Carries(kPadAndTrailerBits))
      v.U8(zero);
  }

private:
  // What follows the fields in a packet that has the zero byte: the byte and the CRC.
  static constexpr uint32_t kPadAndTrailerBits = 8 + 16;
};

// Type 2.
class CtrlGetProtocols : public CEmptyMessage {
public:
  explicit CtrlGetProtocols(CProtocol& protocol) : CEmptyMessage(protocol, CtrlType::GetProtocols) {}
};

// Type 3: which protocols the instrument speaks, as a table by protocol index. On the wire a count
// and then (index, version) byte pairs; entries for an index beyond the table are skipped.
class CtrlProtocols : public CFieldMessage<CtrlProtocols> {
public:
  static constexpr uint32_t kTableSize = 11;

  explicit CtrlProtocols(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::Protocols), present{}, version{} {}

  bool present[kTableSize];
  int32_t version[kTableSize]; // u8 on the wire

  // The table is sent as the list of its present entries, in index order; a received list fills
  // the table afresh.
  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    if constexpr (Visitor::kWriting) {
      v.U8(m.PresentCount());
      for (uint32_t index = 0; index < kTableSize; ++index) {
        if (!m.present[index])
          continue;
        v.U8(index);
        v.U8(m.version[index]);
      }
    } else {
      for (bool& p : m.present)
        p = false;
      uint8_t count = 0;
      v.U8(count);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t index = 0;
        uint8_t entryVersion = 0;
        v.U8(index);
        v.U8(entryVersion);
        // The table only knows the indices a port can carry; anything beyond is not a protocol here.
        if (index < kTableSize) {
          m.present[index] = true;
          m.version[index] = entryVersion;
        }
      }
    }
  }

private:
  uint32_t PresentCount() const {
    uint32_t count = 0;
    for (bool p : present)
      count += p;
    return count;
  }
};

// Type 4: restart in the given mode. Bit 7 of the mode is never sent.
class CtrlReboot : public CFieldMessage<CtrlReboot> {
public:
  explicit CtrlReboot(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::Reboot) {}

  int32_t mode = 0; // u8 on the wire

  // A received mode is kept whole.
  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    if constexpr (Visitor::kWriting)
      v.U8(m.mode & kModeMask);
    else
      v.U8(m.mode);
  }

private:
  static constexpr int32_t kModeMask = 0x7F;
};

// Type 5: where the instrument's code section starts.
class CtrlStartCode : public CFieldMessage<CtrlStartCode> {
public:
  explicit CtrlStartCode(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::StartCode) {}

  uint32_t address = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U32(m.address);
  }
};

// Type 6: asks for the OS (which = kOS) or boot (which = kBoot) version.
class CtrlGetVersion : public CFieldMessage<CtrlGetVersion> {
public:
  static constexpr int32_t kOS = 0;
  static constexpr int32_t kBoot = 4;

  explicit CtrlGetVersion(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::GetVersion) {}

  int32_t which = 0; // u8 on the wire

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.which);
  }
};

// Type 7: a version and build, unless kind is kUnavailable.
class CtrlVersion : public CFieldMessage<CtrlVersion> {
public:
  static constexpr int32_t kUnavailable = 3;

  explicit CtrlVersion(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::Version) {}

  int32_t kind = kUnavailable; // u8 on the wire
  uint16_t version = 0xFFFF;
  uint16_t build = 0xFFFF;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.kind);
    v.U16(m.version);
    v.U16(m.build);
  }
};

// Types 8 and 9 belong to the protocol; nobody sends or acts on them.
class CtrlValue32 : public CFieldMessage<CtrlValue32> {
public:
  explicit CtrlValue32(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::Value32) {}

  uint32_t value = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U32(m.value);
  }
};

class CtrlValue8 : public CFieldMessage<CtrlValue8> {
public:
  explicit CtrlValue8(CProtocol& protocol) : CFieldMessage(protocol, CtrlType::Value8) {}

  int32_t value = 0; // u8 on the wire

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.value);
  }
};
