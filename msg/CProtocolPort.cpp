/*
 * Maps each protocol index to its handler and passes port events on to all slots. Every slot
 * points to some protocol from construction on, so dispatch and broadcasts need no null checks.
 * The table holds plain pointers and owns none of the protocols.
 */
#include "msg/CProtocolPort.h"

#include "msg/CNullProtocol.h"
#include "msg/CProtocol.h"

CProtocolPort::CProtocolPort() { m_registry.fill(&CNullProtocol::Instance()); }

CProtocolPort::~CProtocolPort() = default;

uint32_t CProtocolPort::Register(CProtocol* protocol) {
  if (!protocol)
    return 0;
  const uint32_t index = protocol->GetIndex();
  // Indices are constants of the protocol classes; one out of range must not reach past the table.
  if (index < m_registry.size())
    m_registry[index] = protocol;
  return index;
}

void CProtocolPort::Unregister(CProtocol* protocol) {
  if (!protocol)
    return;
  const uint32_t index = protocol->GetIndex();
  if (index < m_registry.size() && m_registry[index] == protocol)
    m_registry[index] = &CNullProtocol::Instance();
}

bool CProtocolPort::IsRegistered(const CProtocol* protocol) const {
  // The null protocol sits in every empty slot and would be found here, so it is ruled out by
  // name.
  for (const CProtocol* slot : m_registry)
    if (slot == protocol)
      return protocol != &CNullProtocol::Instance();
  return false;
}

CProtocol& CProtocolPort::GetProtocol(uint32_t index) const {
  return index < m_registry.size() ? *m_registry[index] : CNullProtocol::Instance();
}

// The slots are read afresh for every index, since a protocol may register or unregister others
// from inside its callback.
void CProtocolPort::BroadcastConnected() {
  for (size_t i = 0; i < m_registry.size(); ++i)
    m_registry[i]->OnConnected();
}

void CProtocolPort::BroadcastDisconnected() {
  for (size_t i = 0; i < m_registry.size(); ++i)
    m_registry[i]->OnDisconnected();
}

void CProtocolPort::BroadcastError(const ProtocolError& error) {
  // A protocol's OnError may set off another broadcast, for instance through a send that fails.
  // The inner call then puts the outer error back, so that GetErrorInBroadcast stays right for the
  // slots still to come.
  const ProtocolError* outer = m_broadcasting;
  m_broadcasting = &error;
  for (size_t i = 0; i < m_registry.size(); ++i)
    m_registry[i]->OnError(error);
  m_broadcasting = outer;
}

void CProtocolPort::BroadcastOpenFailed(const ProtocolError& error) {
  for (size_t i = 0; i < m_registry.size(); ++i)
    m_registry[i]->OnOpenFailed(error);
}

// The position counts the bits written so far; the buffer's size would log bytes that are not
// sent.
void CProtocolPort::NoteSent(const CBitStream& stream) {
  m_packetLog.Note(CPacketLog::Direction::Sent, stream.GetData(), stream.GetPos() / 8);
}

void CProtocolPort::BroadcastNotice(const PortNotice& notice) {
  for (size_t i = 0; i < m_registry.size(); ++i)
    m_registry[i]->OnPortNotice(notice);
}

std::string CProtocolPort::ErrorText(const ProtocolError& error) const {
  // Framing codes have the same text on every transport; only the remaining codes go to the
  // derived port.
  if (const char* text = FramingErrorText(error.code))
    return text;
  return GetErrorText(error);
}
