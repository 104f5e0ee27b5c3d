#pragma once

#include "msg/CTimerService.h"

// The protocol timers of the page: the browser's own timers (setTimeout), which fire on the page's
// one thread between the USB completions, never beside a reply handler.
class CBrowserTimerService : public CTimerService {
public:
  std::unique_ptr<COneShotTimer> CreateTimer(std::function<void()> onFire) override;
  // The page's monotonic clock (performance.now()).
  uint64_t NowMs() const override;
};
