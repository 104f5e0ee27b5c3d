#pragma once

#include "msg/CTimerService.h"

// Timers of the toolkit (wxTimer), which fire from the event loop of the GUI thread, where the
// port delivers replies too. The program creates one and hands it to the control engine.
class CWxTimerService : public CTimerService {
public:
  std::unique_ptr<COneShotTimer> CreateTimer(std::function<void()> onFire) override;
};
