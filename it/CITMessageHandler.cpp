#include "it/CITMessageHandler.h"

#include "msg/MessageDispatch.h"

uint32_t CITMessageHandler::GetIndex() const { return kIndex; }

void CITMessageHandler::Decode(CBitStream& stream, const PacketHeader& header) {
  if (!IsDispatchable(header, ITType::Highest))
    return;
  using H = CITMessageHandler;
  const uint32_t type = header.messageType;
  switch (type) {
  case ITType::MemoryInfoRequest:
    return DecodeAndHandle(*this, stream, &H::OnMemoryInfoRequest, type);
  case ITType::MemoryInfoReply:
    return DecodeAndHandle(*this, stream, &H::OnMemoryInfoReply);
  case ITType::TransferStart:
    return DecodeAndHandle(*this, stream, &H::OnTransferStart);
  case ITType::TransferStartReply:
    return DecodeAndHandle(*this, stream, &H::OnTransferStartReply, type);
  case ITType::DataBlock:
    return DecodeAndHandle(*this, stream, &H::OnDataBlock);
  case ITType::DataBlockReply:
    return DecodeAndHandle(*this, stream, &H::OnDataBlockReply, type);
  case ITType::TransferEnd:
    return DecodeAndHandle(*this, stream, &H::OnTransferEnd);
  case ITType::TransferEndReply:
    return DecodeAndHandle(*this, stream, &H::OnTransferEndReply, type);
  case ITType::EraseBlock:
    return DecodeAndHandle(*this, stream, &H::OnEraseBlock);
  case ITType::EraseBlockReply:
    return DecodeAndHandle(*this, stream, &H::OnEraseBlockReply, type);
  case ITType::Msg10:
    return DecodeAndHandle(*this, stream, &H::OnMsg10);
  case ITType::Msg11:
    return DecodeAndHandle(*this, stream, &H::OnMsg11, type);
  case ITType::Msg12:
    return DecodeAndHandle(*this, stream, &H::OnMsg12);
  case ITType::Msg13:
    return DecodeAndHandle(*this, stream, &H::OnMsg13);
  case ITType::Msg14:
    return DecodeAndHandle(*this, stream, &H::OnMsg14);
  case ITType::Msg15:
    return DecodeAndHandle(*this, stream, &H::OnMsg15);
  case ITType::Msg16:
    return DecodeAndHandle(*this, stream, &H::OnMsg16);
  case ITType::Msg17:
    return DecodeAndHandle(*this, stream, &H::OnMsg17);
  }
}
