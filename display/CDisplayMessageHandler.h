#pragma once

#include "display/DisplayMessages.h"
#include "msg/CMessageHandler.h"

// Turns a received display packet (protocol 6) into one handler call per message type. Both ends
// derive from it: the tool's display engine and the simulated instrument.
class CDisplayMessageHandler : public CMessageHandler<6> {
public:
  explicit CDisplayMessageHandler(CProtocolPort* port) : CMessageHandler(port) {}

  // A packet on a channel other than 0, or of a type above 5, is dropped silently.
  void Decode(CBitStream& stream, const PacketHeader& header) override;

  // Each handler gets the decoded message for the duration of the call only. A protocol
  // overrides the ones it acts on; the others ignore their message.
  virtual void OnDisplayProgress(const DisplayProgress&) {}
  virtual void OnDisplayText(const DisplayText&) {}
  virtual void OnDisplayGetInfo(const DisplayGetInfo&) {}
  virtual void OnDisplayProgressResult(const DisplayProgressResult&) {}
  virtual void OnDisplayTextResult(const DisplayTextResult&) {}
  virtual void OnDisplayInfo(const DisplayInfo&) {}
};
