#include "msg/CWxTimerService.h"

#include <wx/timer.h>

namespace {

class CWxOneShotTimer : public COneShotTimer, private wxTimer {
public:
  explicit CWxOneShotTimer(std::function<void()> onFire) : m_onFire(std::move(onFire)) {}
  ~CWxOneShotTimer() override { wxTimer::Stop(); }

  void Start(uint32_t milliseconds) override { wxTimer::Start(static_cast<int>(milliseconds), wxTIMER_ONE_SHOT); }
  void Stop() override { wxTimer::Stop(); }
  bool IsRunning() const override { return wxTimer::IsRunning(); }

private:
  void Notify() override {
    // The toolkit stops a one-shot timer before notifying on some ports only; stopping here
    // makes the callback find it stopped everywhere, free to start it again.
    wxTimer::Stop();
    m_onFire();
  }

  std::function<void()> m_onFire;
};

} // namespace

std::unique_ptr<COneShotTimer> CWxTimerService::CreateTimer(std::function<void()> onFire) {
  return std::make_unique<CWxOneShotTimer>(std::move(onFire));
}
