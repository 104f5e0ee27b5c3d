/*
 * Picks the handler for a received packet from a constant table of routes, and leaves the decoding
 * and the call to Dispatch.
 */
#include "it/CITMessageHandler.h"

#include "msg/MessageDispatch.h"

void CITMessageHandler::Decode(CBitStream& stream, const PacketHeader& header) {
  using H = CITMessageHandler;
  // The position is the message type: OnDataBlockReply stands at index 5 because
  // ITType::DataBlockReply is 5.
  static constexpr MessageRoute<H> kRoutes[] = {
      DecodeAndHandle<&H::OnMemoryInfoRequest>,
      DecodeAndHandle<&H::OnMemoryInfoReply>,
      DecodeAndHandle<&H::OnTransferStart>,
      DecodeAndHandle<&H::OnTransferStartReply>,
      DecodeAndHandle<&H::OnDataBlock>,
      DecodeAndHandle<&H::OnDataBlockReply>,
      DecodeAndHandle<&H::OnTransferEnd>,
      DecodeAndHandle<&H::OnTransferEndReply>,
      DecodeAndHandle<&H::OnEraseBlock>,
      DecodeAndHandle<&H::OnEraseBlockReply>,
      DecodeAndHandle<&H::OnMsg10>,
      DecodeAndHandle<&H::OnMsg11>,
      DecodeAndHandle<&H::OnMsg12>,
      DecodeAndHandle<&H::OnMsg13>,
      DecodeAndHandle<&H::OnMsg14>,
      DecodeAndHandle<&H::OnMsg15>,
      DecodeAndHandle<&H::OnMsg16>,
      DecodeAndHandle<&H::OnMsg17>,
  };
  // Catches a forgotten route, but not two that are swapped. A new type needs both a route and a
  // higher Highest.
  static_assert(std::size(kRoutes) == ITType::Highest + 1, "one route per message type");
  Dispatch(*this, stream, header, kRoutes);
}
