#include "update/CCtrlMessageHandler.h"

#include "msg/MessageDispatch.h"

uint32_t CCtrlMessageHandler::GetIndex() const { return kIndex; }

void CCtrlMessageHandler::Decode(CBitStream& stream, const PacketHeader& header) {
  if (!IsDispatchable(header, CtrlType::Highest))
    return;
  using H = CCtrlMessageHandler;
  switch (header.messageType) {
  case CtrlType::GetInfo:
    return DecodeAndHandle(*this, stream, &H::OnCtrlGetInfo);
  case CtrlType::Info:
    return DecodeAndHandle(*this, stream, &H::OnCtrlInfo);
  case CtrlType::GetProtocols:
    return DecodeAndHandle(*this, stream, &H::OnCtrlGetProtocols);
  case CtrlType::Protocols:
    return DecodeAndHandle(*this, stream, &H::OnCtrlProtocols);
  case CtrlType::Reboot:
    return DecodeAndHandle(*this, stream, &H::OnCtrlReboot);
  case CtrlType::StartCode:
    return DecodeAndHandle(*this, stream, &H::OnCtrlStartCode);
  case CtrlType::GetVersion:
    return DecodeAndHandle(*this, stream, &H::OnCtrlGetVersion);
  case CtrlType::Version:
    return DecodeAndHandle(*this, stream, &H::OnCtrlVersion);
  case CtrlType::Value32:
    return DecodeAndHandle(*this, stream, &H::OnCtrlValue32);
  case CtrlType::Value8:
    return DecodeAndHandle(*this, stream, &H::OnCtrlValue8);
  }
}
