#pragma once

#include <cstdint>

// How errors reach protocols: a code and a second value (the USB layer's detail for USB failures).
struct ProtocolError {
  uint32_t code = 0;
  uint32_t detail = 0;
};

// Codes of the framing layer. 13 to 45 stand for USB results and get their text from the transport.
enum ProtocolErrorCode : uint32_t {
  kNoError = 0,
  kPortFailure = 1,
  kMessageCrcError = 2,
  kBufferSizeError = 3,
  kUnknownProtocol = 4,
  kUnregisteredProtocol = 5,
  kSendFailed = 6,
  kUnknownMessage = 7,
};

// The text of a framing code 1 to 7, or nullptr for any other code.
const char* FramingErrorText(uint32_t code);
