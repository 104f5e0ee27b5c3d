#pragma once

#include <cstdint>

// How errors reach protocols: a code and a second value (the USB layer's detail for USB failures).
struct ProtocolError {
  // Codes of the framing layer. 13 to 45 stand for USB results; the transport gives their text.
  static constexpr uint32_t kNone = 0;
  static constexpr uint32_t kPortFailure = 1;
  static constexpr uint32_t kMessageCrcError = 2;
  static constexpr uint32_t kBufferSizeError = 3;
  static constexpr uint32_t kUnknownProtocol = 4;
  static constexpr uint32_t kUnregisteredProtocol = 5;
  static constexpr uint32_t kSendFailed = 6;
  static constexpr uint32_t kUnknownMessage = 7;

  uint32_t code = kNone;
  uint32_t detail = 0;
};

// The text of a framing code 1 to 7, or nullptr for any other code.
const char* FramingErrorText(uint32_t code);
