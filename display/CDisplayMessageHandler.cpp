/*
 * Decodes a received display packet and calls the handler for its type.
 */
#include "display/CDisplayMessageHandler.h"

#include "msg/MessageDispatch.h"

void CDisplayMessageHandler::Decode(CBitStream& stream, const PacketHeader& header) {
  using H = CDisplayMessageHandler;
  // The position is the type number: OnDisplayText stands third because Text is 2. The size check
  // below would not notice two swapped routes.
  static constexpr MessageRoute<H> kRoutes[] = {
      DecodeAndHandle<&H::OnDisplayGetInfo>,  DecodeAndHandle<&H::OnDisplayInfo>,
      DecodeAndHandle<&H::OnDisplayText>,     DecodeAndHandle<&H::OnDisplayTextResult>,
      DecodeAndHandle<&H::OnDisplayProgress>, DecodeAndHandle<&H::OnDisplayProgressResult>,
  };
  static_assert(std::size(kRoutes) == DisplayType::Highest + 1, "one route per message type");
  Dispatch(*this, stream, header, kRoutes);
}
