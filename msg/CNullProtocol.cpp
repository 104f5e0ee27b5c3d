/*
 * One shared protocol without a port, whose methods do nothing, so that empty slots stay callable.
 */
#include "msg/CNullProtocol.h"

CNullProtocol::CNullProtocol() : CProtocol(nullptr) {}

CNullProtocol& CNullProtocol::Instance() {
  static CNullProtocol instance;
  return instance;
}

void CNullProtocol::Decode(CBitStream&, const PacketHeader&) {}

uint32_t CNullProtocol::GetIndex() const { return 0; }
