#pragma once
// The instrument's side of the control protocol: who it is, what it speaks, its versions, and
// restarts on request. Replies the tool sends back are ignored.

#include "update/CCtrlMessageHandler.h"

namespace Sim {

class CSimInstrumentCore;

class CSimCtrlProtocol : public CCtrlMessageHandler {
public:
  static constexpr std::uint8_t kInfoFormat = 1;

  explicit CSimCtrlProtocol(CSimInstrumentCore& core);

  void OnCtrlGetInfo(const CtrlGetInfo&) override;
  void OnCtrlGetProtocols(const CtrlGetProtocols&) override;
  void OnCtrlReboot(const CtrlReboot& message) override;
  void OnCtrlGetVersion(const CtrlGetVersion& message) override;
  // Not acted on by the instrument.
  void OnCtrlStartCode(const CtrlStartCode&) override {}
  void OnCtrlValue32(const CtrlValue32&) override {}
  void OnCtrlValue8(const CtrlValue8&) override {}
  void OnCtrlVersion(const CtrlVersion&) override {}
  void OnCtrlProtocols(const CtrlProtocols&) override {}
  void OnCtrlInfo(const CtrlInfo&) override {}

private:
  void SendInfo();
  void SendVersion(std::int32_t which);

  CSimInstrumentCore& m_core;
};

} // namespace Sim
