#pragma once

#include "msg/CProtocolPort.h"

// The framing of every packet: header, trailer with length and CRC, and the check and dispatch of
// received packets. The transport below (sending, its own error texts, its packet size) is left
// to a derived class.
class CPacketPort : public CProtocolPort {
public:
  // Checks, in this order: the declared length equals the received byte count and can hold a
  // header and a CRC (else kBufferSizeError), the CRC (else kMessageCrcError), the protocol index
  // (else kUnknownProtocol); then hands the packet to the slot of its index. A message whose
  // fields run past the received body reaches no handler and gives kBufferSizeError.
  uint32_t Decode(CBitStream& stream) override;

  uint32_t GetHeaderSize() const override;
  uint32_t GetTrailerSize() const override;
  uint32_t GetMaxPacketSize() const override;

  // Reads nothing (Decode has read the header already); copies the last header if asked.
  void ReadHeader(CProtocol& protocol, CBitStream& stream, uint32_t type, PacketHeader* header) override;
  // Writes index, channel and type from bit 32 on; the length comes with the trailer.
  void WriteHeader(CProtocol& protocol, CBitStream& stream, uint32_t type) override;
  uint16_t ReadTrailer(CProtocol& protocol, CBitStream& stream) override;
  // Fills in the length field and appends the CRC of everything written so far.
  void WriteTrailer(CProtocol& protocol, CBitStream& stream) override;

private:
  uint32_t CheckAndDispatch(CBitStream& stream, uint32_t received);
};
