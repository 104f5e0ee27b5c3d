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

// The two visitors of a message's Fields (see CFieldMessage). Each field function names the
// field's width on the wire; the field itself may be held wider (u8 fields in an int32_t, for
// instance): the writer sends its low bits, the reader stores the value zero-extended.
class CFieldWriter {
public:
  static constexpr bool kWriting = true;

  explicit CFieldWriter(CBitStream& stream) : m_stream(stream) {}

  template <class T>
  void U8(const T& field) {
    m_stream.Write8(static_cast<uint32_t>(field));
  }
  template <class T>
  void U16(const T& field) {
    m_stream.Write16(static_cast<uint32_t>(field));
  }
  void U32(uint32_t field) { m_stream.Write32(field); }
  // count raw bytes from data.
  template <class Byte>
  void Bytes(const Byte* data, uint32_t count) {
    m_stream.WriteBytes(reinterpret_cast<const uint8_t*>(data), count);
  }
  // Whether a part that a received packet may leave out is there: a writer always writes it.
  bool Carries(uint32_t) const { return true; }

private:
  CBitStream& m_stream;
};

// Reads only inside the received bytes: what lies beyond them reads as 0 and sets the stream's
// overrun flag, by which the dispatch knows not to hand the message on.
class CFieldReader {
public:
  static constexpr bool kWriting = false;

  explicit CFieldReader(CBitStream& stream) : m_stream(stream) {}

  template <class T>
  void U8(T& field) {
    field = static_cast<T>(m_stream.Read8());
  }
  template <class T>
  void U16(T& field) {
    field = static_cast<T>(m_stream.Read16());
  }
  void U32(uint32_t& field) { field = m_stream.Read32(); }
  // The bytes are not copied: data points into the received packet (null if they are not all in it).
  template <class Byte>
  void Bytes(const Byte*& data, uint32_t count) {
    data = reinterpret_cast<const Byte*>(m_stream.SkipBytes(count));
  }
  // True when the packet holds `bits` more bits from here.
  bool Carries(uint32_t bits) const {
    return m_stream.GetSize() >= m_stream.GetPos() && m_stream.GetSize() - m_stream.GetPos() >= bits;
  }

private:
  CBitStream& m_stream;
};

// A message whose body is stated once, in wire order, by a static member of Message:
//
//   template <class Self, class Visitor>
//   static void Fields(Self& m, Visitor& v) { v.U16(m.checksum); }
//
// Encode runs it with a CFieldWriter on the const message, Decode with a CFieldReader, so the two
// cannot disagree about the layout.
template <class Message>
class CFieldMessage : public CMessage {
public:
  uint32_t Encode(CBitStream& stream) const override {
    BeginEncode(stream, m_type);
    CFieldWriter writer(stream);
    Message::Fields(static_cast<const Message&>(*this), writer);
    return EndEncode(stream);
  }

  uint32_t Decode(CBitStream& stream) override {
    BeginDecode(stream, m_type);
    CFieldReader reader(stream);
    Message::Fields(static_cast<Message&>(*this), reader);
    return EndDecode(stream);
  }

  uint32_t GetType() const { return m_type; }

protected:
  CFieldMessage(CProtocol& protocol, uint32_t type) : CMessage(protocol), m_type(type) {}

private:
  uint32_t m_type;
};

// A message with no fields. Type 0 is the information request that all three protocols share;
// only the protocol index in the header tells them apart.
class CEmptyMessage : public CFieldMessage<CEmptyMessage> {
public:
  static constexpr uint32_t kGetInfoType = 0;

  explicit CEmptyMessage(CProtocol& protocol, uint32_t type = kGetInfoType) : CFieldMessage(protocol, type) {}

  template <class Self, class Visitor>
  static void Fields(Self&, Visitor&) {}
};
