/*
 * Turns a control packet's type into a handler call through a table of routes, each of which
 * decodes one message from the stream and passes it to its handler.
 */
#include "update/CCtrlMessageHandler.h"

#include "msg/MessageDispatch.h"

void CCtrlMessageHandler::Decode(CBitStream& stream, const PacketHeader& header) {
  using H = CCtrlMessageHandler;
  // Routes stand in the order of the type numbers; the assertion below checks their count, not
  // their order.
  static constexpr MessageRoute<H> kRoutes[] = {
      DecodeAndHandle<&H::OnCtrlGetInfo>,      DecodeAndHandle<&H::OnCtrlInfo>,
      DecodeAndHandle<&H::OnCtrlGetProtocols>, DecodeAndHandle<&H::OnCtrlProtocols>,
      DecodeAndHandle<&H::OnCtrlReboot>,       DecodeAndHandle<&H::OnCtrlStartCode>,
      DecodeAndHandle<&H::OnCtrlGetVersion>,   DecodeAndHandle<&H::OnCtrlVersion>,
      DecodeAndHandle<&H::OnCtrlValue32>,      DecodeAndHandle<&H::OnCtrlValue8>,
  };
  static_assert(std::size(kRoutes) == CtrlType::Highest + 1, "one route per message type");
  Dispatch(*this, stream, header, kRoutes);
}
