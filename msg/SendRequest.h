#pragma once

#include "msg/CBitStream.h"
#include "msg/CMessage.h"

#include <cstdint>

// Encodes the message into the engine's packet buffer and hands the packet to its protocol's port.
// A buffer too small for the message gives no packet; the port then reports kSendFailed.
inline void EncodeAndSend(const CMessage& message, uint8_t* buffer, uint32_t bufferSize) {
  CBitStream stream(buffer, bufferSize * 8);
  message.Encode(stream);
  message.GetProtocol().Send(stream);
}

// The length in bytes of the message's packet. For the engines' fixed requests, which are small.
inline uint32_t EncodedSize(const CMessage& message) {
  constexpr uint32_t kScratchSize = 512;
  uint8_t scratch[kScratchSize];
  CBitStream stream(scratch, kScratchSize * 8);
  return message.Encode(stream);
}
