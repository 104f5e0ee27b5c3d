#pragma once

#include "msg/CProtocol.h"

// What every empty registry slot holds: packets for it are dropped, broadcasts ignored.
class CNullProtocol : public CProtocol {
public:
  static CNullProtocol& Instance();

  void Decode(CBitStream& stream, const PacketHeader& header) override;
  uint32_t GetIndex() const override;

private:
  CNullProtocol();
};
