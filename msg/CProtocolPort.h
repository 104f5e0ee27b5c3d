#pragma once

#include "msg/CBitStream.h"
#include "msg/CPacketLog.h"
#include "msg/PacketHeader.h"
#include "msg/PortNotice.h"
#include "msg/ProtocolError.h"

#include <array>
#include <cstdint>
#include <string>

class CProtocol;

// The port as protocols see it: a registry of eleven protocol slots (an empty slot holds the
// shared null protocol, never null), the framing operations, and the transport's send. Runs on
// the GUI thread only; nothing is locked.
class CProtocolPort {
public:
  CProtocolPort();
  virtual ~CProtocolPort();
  CProtocolPort(const CProtocolPort&) = delete;
  CProtocolPort& operator=(const CProtocolPort&) = delete;

  // Checks and dispatches one received packet (the stream's size is the received byte count
  // times 8, its position 0). Returns 0 when dispatched or dropped, else a ProtocolError code.
  virtual uint32_t Decode(CBitStream& stream) = 0;
  virtual void SendSync(CProtocol& protocol, CBitStream& stream) = 0;
  virtual void SendAsync(CProtocol& protocol, CBitStream& stream) = 0;
  virtual uint32_t GetHeaderSize() const = 0;
  virtual uint32_t GetTrailerSize() const = 0;
  virtual uint32_t GetMaxPacketSize() const = 0;
  // The text of any code outside 1 to 7 (the transport's own codes).
  virtual std::string GetErrorText(const ProtocolError& error) const = 0;
  virtual void ReadHeader(CProtocol& protocol, CBitStream& stream, uint32_t type, PacketHeader* header) = 0;
  virtual void WriteHeader(CProtocol& protocol, CBitStream& stream, uint32_t type) = 0;
  virtual uint16_t ReadTrailer(CProtocol& protocol, CBitStream& stream) = 0;
  virtual void WriteTrailer(CProtocol& protocol, CBitStream& stream) = 0;

  // Puts the protocol into the slot of its index, replacing whatever was there; returns the
  // index. A protocol must be unregistered before it is destroyed.
  uint32_t Register(CProtocol* protocol);
  // Empties the protocol's slot if the protocol still holds it, so that unregistering an old
  // protocol after its successor took the slot leaves the successor in place.
  void Unregister(CProtocol* protocol);
  bool IsRegistered(const CProtocol* protocol) const;
  CProtocol& GetProtocol(uint32_t index) const;

  // Each calls all eleven slots in index order.
  void BroadcastConnected();
  void BroadcastDisconnected();
  void BroadcastError(const ProtocolError& error);
  void BroadcastOpenFailed(const ProtocolError& error);
  void BroadcastNotice(const PortNotice& notice);

  std::string ErrorText(const ProtocolError& error) const;
  // The error BroadcastError is handing round, while it does; null otherwise. A protocol that hears
  // of a failure from another one's reaction to that error (an engine told that its transfer
  // failed) learns from it what caused the failure.
  const ProtocolError* GetErrorInBroadcast() const { return m_broadcasting; }

  const PacketHeader& GetLastHeader() const { return m_lastHeader; }

  // The headers of the last packets sent and received through this port, for support.
  const CPacketLog& GetPacketLog() const { return m_packetLog; }
  // Every packet a protocol hands to the transport passes here first (CProtocol::Send).
  void NoteSent(const CBitStream& stream);

protected:
  std::array<CProtocol*, Packet::kProtocolCount> m_registry;
  PacketHeader m_lastHeader;
  CPacketLog m_packetLog;
  const ProtocolError* m_broadcasting = nullptr;
};
