/*
 * Gives protocols empty default reactions to port events, and forwards framing and sending to the
 * port. The protocol passes itself along, so that the port can write its index and channel. A
 * packet is built with WriteHeader, the body and WriteTrailer, in that order, before Send.
 */
#include "msg/CProtocol.h"

#include "msg/CProtocolPort.h"

CProtocol::CProtocol(CProtocolPort* port, uint32_t channel) : m_channel(channel), m_port(port) {}

CProtocol::~CProtocol() = default;

void CProtocol::OnSendComplete() {}
void CProtocol::OnConnected() {}
void CProtocol::OnDisconnected() {}
void CProtocol::OnError(const ProtocolError&) {}
void CProtocol::OnOpenFailed(const ProtocolError&) {}
void CProtocol::OnPortNotice(const PortNotice&) {}

void CProtocol::WriteHeader(CBitStream& stream, uint32_t type) {
  if (m_port)
    m_port->WriteHeader(*this, stream, type);
}

void CProtocol::WriteTrailer(CBitStream& stream) {
  if (m_port)
    m_port->WriteTrailer(*this, stream);
}

void CProtocol::ReadHeader(CBitStream& stream, uint32_t type, PacketHeader* header) {
  if (m_port)
    m_port->ReadHeader(*this, stream, type, header);
}

uint16_t CProtocol::ReadTrailer(CBitStream& stream) { return m_port ? m_port->ReadTrailer(*this, stream) : 0; }

void CProtocol::Send(CBitStream& stream) {
  if (!m_port)
    return;
  if (stream.Overrun()) {
    m_port->BroadcastError({ProtocolError::kSendFailed, 0});
    return;
  }
  // Noted before the transport sees it, so that the log holds the packet even if the send fails at
  // once.
  m_port->NoteSent(stream);
  m_port->SendAsync(*this, stream);
}

std::string CProtocol::ErrorText(const ProtocolError& error) const {
  if (m_port)
    return m_port->ErrorText(error);
  const char* text = FramingErrorText(error.code);
  return text ? text : "";
}
