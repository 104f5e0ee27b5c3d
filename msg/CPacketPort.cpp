/*
 * Frames outgoing packets and checks incoming ones. An outgoing packet takes its header, its body
 * and then its trailer, because length and CRC depend on everything written before. An incoming
 * one is logged, checked and handed to the protocol in its slot, and a failure is then written
 * back into its log entry.
 */
#include "msg/CPacketPort.h"

#include "msg/CProtocol.h"
#include "msg/Crc16.h"

namespace {
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kCrcBits = 16;
} // namespace

uint32_t CPacketPort::Decode(CBitStream& stream) {
  const uint32_t received = stream.GetSize() / kBitsPerByte;
  const uint32_t result = CheckAndDispatch(stream, received);
  if (result != ProtocolError::kNone)
    m_packetLog.SetLastReceivedResult(result);
  return result;
}

uint32_t CPacketPort::CheckAndDispatch(CBitStream& stream, uint32_t received) {
  // Noted before its handler runs, so that what the handler sends follows it in the log.
  m_packetLog.Note(CPacketLog::Direction::Received, stream.GetData(), received);
  // Too short for a header and a CRC: refused before anything is read.
  if (received < Packet::kMinSize)
    return ProtocolError::kBufferSizeError;
  const uint32_t length = stream.Read32();
  if (length != received)
    return ProtocolError::kBufferSizeError;

  // The CRC covers all bytes before the trailer, the length field included. Peeking leaves the
  // position just after the length, where the index is read next.
  const uint32_t crcOffset = length - Packet::kTrailerSize;
  const uint32_t crc = stream.PeekBits(crcOffset * kBitsPerByte, kCrcBits);
  if (crc != Crc16(stream.GetData(), crcOffset, kCrc16Init))
    return ProtocolError::kMessageCrcError;

  const uint32_t index = stream.Read32();
  if (index >= Packet::kProtocolCount)
    return ProtocolError::kUnknownProtocol;
  const uint32_t channel = stream.Read32();
  const uint32_t type = stream.Read32();
  m_lastHeader = {index, channel, type, length - Packet::kMinSize};

  // The handler gets a copy, since m_lastHeader changes if another packet is decoded while it
  // runs.
  const PacketHeader header = m_lastHeader;
  m_registry[index]->Decode(stream, header);
  // The message's fields ran past its body: the handler was skipped (see DecodeAndHandle).
  return stream.Overrun() ? ProtocolError::kBufferSizeError : ProtocolError::kNone;
}

uint32_t CPacketPort::GetHeaderSize() const { return Packet::kHeaderSize; }

uint32_t CPacketPort::GetTrailerSize() const { return Packet::kTrailerSize; }

// The framing knows no packet size of its own; CUSBPacketPort overrides this with the device's.
uint32_t CPacketPort::GetMaxPacketSize() const { return 0; }

void CPacketPort::ReadHeader(CProtocol&, CBitStream&, uint32_t, PacketHeader* header) {
  if (header)
    *header = m_lastHeader;
}

void CPacketPort::WriteHeader(CProtocol& protocol, CBitStream& stream, uint32_t type) {
  stream.SetPos(Packet::kLengthBits);
  stream.Write32(protocol.GetIndex());
  stream.Write32(protocol.GetChannel());
  stream.Write32(type);
}

uint16_t CPacketPort::ReadTrailer(CProtocol&, CBitStream& stream) { return stream.Read16(); }

void CPacketPort::WriteTrailer(CProtocol&, CBitStream& stream) {
  // The length goes in before the CRC is computed, because the CRC covers it. With 20 bytes
  // written, the length becomes 20 plus the trailer size and the CRC runs over bytes 0 to 19.
  const uint32_t written = stream.GetPos() / kBitsPerByte;
  stream.PokeBits(0, written + Packet::kTrailerSize, Packet::kLengthBits);
  stream.Write16(Crc16(stream.GetData(), written, kCrc16Init));
}
