/*
 * Picks the handler for a display packet by its message type, then decodes the message from the
 * stream and passes it to that handler.
 */
#include "update/CDisplayMessageHandler.h"

#include "msg/MessageDispatch.h"

uint32_t CDisplayMessageHandler::GetIndex() const { return kIndex; }

void CDisplayMessageHandler::Decode(CBitStream& stream, const PacketHeader& header) {
  // This check comes before anything is read, so a refused packet leaves the stream untouched. The
  // switch has no default, so a new type needs its own case here.
  if (!IsDispatchable(header, DisplayType::Highest))
    return;
  using H = CDisplayMessageHandler;
  switch (header.messageType) {
  case DisplayType::GetInfo:
    return DecodeAndHandle(*this, stream, &H::OnDisplayGetInfo);
  case DisplayType::Info:
    return DecodeAndHandle(*this, stream, &H::OnDisplayInfo);
  case DisplayType::Text:
    return DecodeAndHandle(*this, stream, &H::OnDisplayText);
  case DisplayType::TextResult:
    return DecodeAndHandle(*this, stream, &H::OnDisplayTextResult);
  case DisplayType::Progress:
    return DecodeAndHandle(*this, stream, &H::OnDisplayProgress);
  case DisplayType::ProgressResult:
    return DecodeAndHandle(*this, stream, &H::OnDisplayProgressResult);
  }
}
