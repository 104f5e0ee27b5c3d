#pragma once

#include "msg/CBitStream.h"
#include "msg/PacketHeader.h"
#include "msg/PortNotice.h"
#include "msg/ProtocolError.h"

#include <cstdint>
#include <string>

class CProtocolPort;

// What every protocol offers the port it is registered with. A protocol has a fixed index (0 to
// 10) and sends through its port; the port calls back on the GUI thread only.
class CProtocol {
public:
  // port may be null (the shared null protocol has none); such a protocol cannot send.
  explicit CProtocol(CProtocolPort* port, uint32_t channel = 0);
  virtual ~CProtocol();
  CProtocol(const CProtocol&) = delete;
  CProtocol& operator=(const CProtocol&) = delete;

  // An asynchronous send of this protocol has completed without error.
  virtual void OnSendComplete();
  // One valid packet with this protocol's index; the stream stands at the first body byte.
  virtual void Decode(CBitStream& stream, const PacketHeader& header) = 0;
  virtual void OnConnected();
  virtual void OnDisconnected();
  // Every framing or transport error the port broadcasts.
  virtual void OnError(const ProtocolError& error);
  // The device is there but the port could not open it (for instance, another program holds
  // it); the error carries the transport's result. No connection exists, so nothing else follows.
  virtual void OnOpenFailed(const ProtocolError& error);
  // What the transport found while it waited for the device; nothing was opened.
  virtual void OnPortNotice(const PortNotice& notice);
  virtual uint32_t GetIndex() const = 0;

  // Framing through the port, with this protocol as the sender.
  void WriteHeader(CBitStream& stream, uint32_t type);
  void WriteTrailer(CBitStream& stream);
  void ReadHeader(CBitStream& stream, uint32_t type, PacketHeader* header);
  uint16_t ReadTrailer(CBitStream& stream);
  // Hands the encoded packet (GetPos() / 8 bytes from GetData()) to the port's SendAsync. A stream
  // that overran its buffer holds no whole packet: it is not sent, and the port broadcasts
  // ProtocolError::kSendFailed instead, the way every failed send is reported.
  void Send(CBitStream& stream);
  std::string ErrorText(const ProtocolError& error) const;

  uint32_t GetChannel() const { return m_channel; }
  CProtocolPort* GetPort() const { return m_port; }

protected:
  // For a protocol made before its port: the port it sends through from now on.
  void SetPort(CProtocolPort* port) { m_port = port; }

private:
  uint32_t m_channel;
  CProtocolPort* m_port;
};
