#pragma once
// The instrument's side of the display protocol: its capabilities, and each text or progress
// value shown on its display and answered (0 when shown, non-zero when the target cannot show it).

#include "display/CDisplayMessageHandler.h"

namespace Sim {

class CSimInstrumentCore;

class CSimDisplayProtocol : public CDisplayMessageHandler {
public:
  explicit CSimDisplayProtocol(CSimInstrumentCore& core);

  void OnDisplayGetInfo(const DisplayGetInfo&) override;
  void OnDisplayText(const DisplayText& message) override;
  void OnDisplayProgress(const DisplayProgress& message) override;
  void OnDisplayProgressResult(const DisplayProgressResult&) override {}
  void OnDisplayTextResult(const DisplayTextResult&) override {}
  void OnDisplayInfo(const DisplayInfo&) override {}

private:
  bool CanShow(std::int32_t target) const;
  void SendResult(std::uint32_t type, std::int32_t result);

  CSimInstrumentCore& m_core;
};

} // namespace Sim
