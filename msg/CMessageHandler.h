#pragma once

#include "msg/CProtocol.h"

#include <cstdint>

// The base of each protocol's message handler: the index the protocol is known by on the port.
// The handler itself turns a received packet into one call per message type (see
// MessageDispatch.h).
template <uint32_t Index>
class CMessageHandler : public CProtocol {
public:
  static constexpr uint32_t kIndex = Index;

  explicit CMessageHandler(CProtocolPort* port) : CProtocol(port) {}

  uint32_t GetIndex() const override { return kIndex; }
};
