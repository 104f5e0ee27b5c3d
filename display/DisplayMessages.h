#pragma once

#include "msg/CMessage.h"

#include <cstdint>

// The messages of the display protocol, which shows texts and progress on the instrument.
namespace DisplayType {
enum : uint32_t {
  GetInfo = 0,
  Info = 1,
  Text = 2,
  TextResult = 3,
  Progress = 4,
  ProgressResult = 5,
  Highest = ProgressResult,
};
}

// Type 0, shared with the other protocols.
using DisplayGetInfo = CEmptyMessage;

// Type 1: non-zero when the instrument can show requests for target 0 or target 1.
class DisplayInfo : public CFieldMessage<DisplayInfo> {
public:
  explicit DisplayInfo(CProtocol& protocol) : CFieldMessage(protocol, DisplayType::Info) {}

  int32_t capability0 = 0; // u8 on the wire
  int32_t capability1 = 0; // u8 on the wire

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.capability0);
    v.U8(m.capability1);
  }
};

// Type 2: length bytes of text, without a terminator. On sending, text points at the characters;
// after decoding it points into the received packet and is valid only while the handler runs.
class DisplayText : public CFieldMessage<DisplayText> {
public:
  explicit DisplayText(CProtocol& protocol) : CFieldMessage(protocol, DisplayType::Text) {}

  int32_t target = 0; // u8 on the wire
  uint8_t zero1 = 0;
  uint8_t zero2 = 0;
  uint8_t zero3 = 0;
  uint8_t length = 0;
  const char* text = nullptr;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.target);
    v.U8(m.zero1);
    v.U8(m.zero2);
    v.U8(m.zero3);
    v.U8(m.length);
    v.Bytes(m.text, m.length);
  }
};

// Type 4: flag is 1 for target 0 and 0 for target 1.
class DisplayProgress : public CFieldMessage<DisplayProgress> {
public:
  explicit DisplayProgress(CProtocol& protocol) : CFieldMessage(protocol, DisplayType::Progress) {}

  int32_t target = 0; // u8 on the wire
  uint8_t zero = 0;
  uint8_t flag = 0;
  uint8_t percent = 0;

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U8(m.target);
    v.U8(m.zero);
    v.U8(m.flag);
    v.U8(m.percent);
  }
};

// The u16 result of types 3 and 5: 0 means shown.
class DisplayResult : public CFieldMessage<DisplayResult> {
public:
  DisplayResult(CProtocol& protocol, uint32_t type) : CFieldMessage(protocol, type) {}

  int32_t result = 0; // u16 on the wire

  template <class Self, class Visitor>
  static void Fields(Self& m, Visitor& v) {
    v.U16(m.result);
  }
};

class DisplayTextResult : public DisplayResult {
public:
  explicit DisplayTextResult(CProtocol& protocol) : DisplayResult(protocol, DisplayType::TextResult) {}
};

class DisplayProgressResult : public DisplayResult {
public:
  explicit DisplayProgressResult(CProtocol& protocol) : DisplayResult(protocol, DisplayType::ProgressResult) {}
};
