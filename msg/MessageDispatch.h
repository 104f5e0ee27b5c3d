#pragma once

#include "msg/CBitStream.h"
#include "msg/PacketHeader.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

// Shared by the message-handler bases of all protocols. Each base lists, by message type, the
// hook that gets that type's message, and hands the list to Dispatch:
//
//   static constexpr MessageRoute<H> kRoutes[] = {DecodeAndHandle<&H::OnGetInfo>, ...};
//   Dispatch(*this, stream, header, kRoutes);

template <class Handler>
using MessageRoute = void (*)(Handler& handler, CBitStream& stream, uint32_t type);

// What a hook `void (Handler::*)(const Message&)` takes, and on which class.
template <class Hook>
struct HookTraits;
template <class H, class M>
struct HookTraits<void (H::*)(const M&)> {
  using Handler = H;
  using Message = M;
};

// A message class that serves several types is told which one; the others know their own.
template <class Message, class Handler>
Message MakeMessage(Handler& handler, uint32_t type) {
  if constexpr (std::is_constructible_v<Message, Handler&, uint32_t>)
    return Message(handler, type);
  else
    return Message(handler);
}

// Builds the message on the stack, decodes it and calls the hook with it. A message whose fields
// ran past the received bytes is not handed on; the stream's overrun flag then tells the port to
// report the packet.
template <auto Hook>
void DecodeAndHandle(typename HookTraits<decltype(Hook)>::Handler& handler, CBitStream& stream, uint32_t type) {
  auto message = MakeMessage<typename HookTraits<decltype(Hook)>::Message>(handler, type);
  message.Decode(stream);
  if (!stream.Overrun())
    (handler.*Hook)(message);
}

// A packet on another channel, or of a type the protocol does not know, is dropped silently.
template <class Handler, size_t kTypes>
void Dispatch(Handler& handler, CBitStream& stream, const PacketHeader& header,
              const MessageRoute<Handler> (&routes)[kTypes]) {
  if (header.channel != 0 || header.messageType >= kTypes)
    return;
  routes[header.messageType](handler, stream, header.messageType);
}
