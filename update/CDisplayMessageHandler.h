#pragma once

#include "msg/CProtocol.h"
#include "update/DisplayMessages.h"

// Turns a received display packet (protocol 6) into one handler call per message type. Both ends
// derive from it: the tool's display engine and the simulated instrument.
class CDisplayMessageHandler : public CProtocol {
public:
  static constexpr uint32_t kIndex = 6;

  explicit CDisplayMessageHandler(CProtocolPort* port) : CProtocol(port) {}

  uint32_t GetIndex() const override;
  // A packet on a channel other than 0, or of a type above 5, is dropped silently.
  void Decode(CBitStream& stream, const PacketHeader& header) override;

  // Each handler gets the decoded message for the duration of the call only.
  virtual void OnDisplayProgress(const DisplayProgress& message) = 0;
  virtual void OnDisplayText(const DisplayText& message) = 0;
  virtual void OnDisplayGetInfo(const DisplayGetInfo& message) = 0;
  virtual void OnDisplayProgressResult(const DisplayProgressResult& message) = 0;
  virtual void OnDisplayTextResult(const DisplayTextResult& message) = 0;
  virtual void OnDisplayInfo(const DisplayInfo& message) = 0;
};
