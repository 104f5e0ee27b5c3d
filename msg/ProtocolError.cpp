#include "msg/ProtocolError.h"

const char* FramingErrorText(uint32_t code) {
  switch (code) {
  case kPortFailure:
    return "Port failure";
  case kMessageCrcError:
    return "Message CRC error";
  case kBufferSizeError:
    return "Buffer size error";
  case kUnknownProtocol:
    return "Unknown protocol";
  case kUnregisteredProtocol:
    return "Unregistered protocol";
  case kSendFailed:
    return "Send failed";
  case kUnknownMessage:
    return "Unknown message";
  default:
    return nullptr;
  }
}
