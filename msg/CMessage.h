#pragma once

#include "msg/CBitStream.h"
#include "msg/CProtocol.h"

#include <cstdint>

// The base of every message. A message belongs to a protocol, whose index and channel go into the
// packet header. Encode writes a whole packet from position 0 and returns its length in bytes;
// Decode reads the body from a stream that stands at it and returns the bytes consumed.
class CMessage {
public:
  explicit CMessage(CProtocol& protocol) : m_protocol(&protocol) {}
  virtual ~CMessage() = default;

  virtual uint32_t Encode(CBitStream& stream) const = 0;
  virtual uint32_t Decode(CBitStream& stream) = 0;

  CProtocol& GetProtocol() const { return *m_protocol; }

protected:
  CMessage(const CMessage&) = default;
  CMessage& operator=(const CMessage&) = default;

  // The frame around the fields; the End functions return the stream position in bytes.
  void BeginEncode(CBitStream& stream, uint32_t type) const { m_protocol->WriteHeader(stream, type); }
  uint32_t EndEncode(CBitStream& stream) const;
  void BeginDecode(CBitStream& stream, uint32_t type) const { m_protocol->ReadHeader(stream, type, nullptr); }
  uint32_t EndDecode(CBitStream& stream) const;

private:
  CProtocol* m_protocol;
};

// A message with no fields. Type 0 is the information request that all three protocols share;
// only the protocol index in the header tells them apart.
class CEmptyMessage : public CMessage {
public:
  static constexpr uint32_t kGetInfoType = 0;

  explicit CEmptyMessage(CProtocol& protocol, uint32_t type = kGetInfoType) : CMessage(protocol), m_type(type) {}

  uint32_t Encode(CBitStream& stream) const override;
  uint32_t Decode(CBitStream& stream) override;

  uint32_t GetType() const { return m_type; }

private:
  uint32_t m_type;
};
