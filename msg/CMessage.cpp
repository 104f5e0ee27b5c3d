/*
 * Closes a message's frame with the protocol's trailer and returns the position in bytes.
 */
#include "msg/CMessage.h"

uint32_t CMessage::EndEncode(CBitStream& stream) const {
  m_protocol->WriteTrailer(stream);
  return stream.GetPos() / 8;
}

uint32_t CMessage::EndDecode(CBitStream& stream) const {
  m_protocol->ReadTrailer(stream);
  return stream.GetPos() / 8;
}
