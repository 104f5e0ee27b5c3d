#pragma once

#include "msg/CBitStream.h"
#include "msg/PacketHeader.h"

#include <cstdint>

// Shared by the message-handler bases of all protocols.

// A packet on another channel, or of a type the protocol does not know, is dropped silently.
inline bool IsDispatchable(const PacketHeader& header, uint32_t highestType) {
  return header.channel == 0 && header.messageType <= highestType;
}

// Builds the message on the stack, decodes it and calls the handler with it. A message whose
// fields ran past the received bytes is not handed on; the stream's overrun flag then tells the
// port to report the packet.
template <class Message, class Handler, class... Args>
void DecodeAndHandle(Handler& handler, CBitStream& stream, void (Handler::*on)(const Message&), Args... args) {
  Message message(handler, args...);
  message.Decode(stream);
  if (!stream.Overrun())
    (handler.*on)(message);
}
