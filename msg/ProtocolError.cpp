/*
 * Maps framing codes to string literals, which last as long as the program, so callers never free
 * them. kNone and the USB codes, 13 upward, fall to the default and give nullptr.
 */
#include "msg/ProtocolError.h"

const char* FramingErrorText(uint32_t code) {
  switch (code) {
  case ProtocolError::kPortFailure:
    return "Port failure";
  case ProtocolError::kMessageCrcError:
    return "Message CRC error";
  case ProtocolError::kBufferSizeError:
    return "Buffer size error";
  case ProtocolError::kUnknownProtocol:
    return "Unknown protocol";
  case ProtocolError::kUnregisteredProtocol:
    return "Unregistered protocol";
  case ProtocolError::kSendFailed:
    return "Send failed";
  case ProtocolError::kUnknownMessage:
    return "Unknown message";
  default:
    return nullptr;
  }
}
