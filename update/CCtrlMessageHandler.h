#pragma once

#include "msg/CMessageHandler.h"
#include "update/CtrlMessages.h"

// Turns a received control packet (protocol 7) into one handler call per message type. Both ends
// derive from it: the tool's control engine and the simulated instrument.
class CCtrlMessageHandler : public CMessageHandler<7> {
public:
  explicit CCtrlMessageHandler(CProtocolPort* port) : CMessageHandler(port) {}

  // A packet on a channel other than 0, or of a type above 9, is dropped silently.
  void Decode(CBitStream& stream, const PacketHeader& header) override;

  // Each handler gets the decoded message for the duration of the call only.
  virtual void OnCtrlValue32(const CtrlValue32& message) = 0;
  virtual void OnCtrlGetVersion(const CtrlGetVersion& message) = 0;
  virtual void OnCtrlStartCode(const CtrlStartCode& message) = 0;
  virtual void OnCtrlReboot(const CtrlReboot& message) = 0;
  virtual void OnCtrlGetProtocols(const CtrlGetProtocols& message) = 0;
  virtual void OnCtrlGetInfo(const CtrlGetInfo& message) = 0;
  virtual void OnCtrlValue8(const CtrlValue8& message) = 0;
  virtual void OnCtrlVersion(const CtrlVersion& message) = 0;
  virtual void OnCtrlProtocols(const CtrlProtocols& message) = 0;
  virtual void OnCtrlInfo(const CtrlInfo& message) = 0;
};
