/*
 * Builds one-shot timers on the browser's setTimeout; m_id holds the pending timeout, and zero
 * means that none is running.
 */
#include "web/CBrowserTimerService.h"

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

#include <utility>

namespace {

class CBrowserTimer : public COneShotTimer {
public:
  explicit CBrowserTimer(std::function<void()> onFire) : m_onFire(std::move(onFire)) {}
  // The pending timeout holds a bare pointer to this object, so it must be cancelled before the
  // object goes.
  ~CBrowserTimer() override { Stop(); }

  void Start(uint32_t milliseconds) override {
    // Without this a restart would leave the earlier timeout pending, and both would fire.
    Stop();
    m_id = emscripten_set_timeout(&CBrowserTimer::Fire, milliseconds, this);
  }
  void Stop() override {
    if (m_id != 0)
      emscripten_clear_timeout(m_id);
    m_id = 0;
  }
  bool IsRunning() const override { return m_id != 0; }

private:
  static void Fire(void* self) {
    auto* timer = static_cast<CBrowserTimer*>(self);
    // Stopped first: the callback may start it again.
    timer->m_id = 0;
    timer->m_onFire();
  }

  std::function<void()> m_onFire;
  long m_id = 0;
};

} // namespace

std::unique_ptr<COneShotTimer> CBrowserTimerService::CreateTimer(std::function<void()> onFire) {
  return std::make_unique<CBrowserTimer>(std::move(onFire));
}

uint64_t CBrowserTimerService::NowMs() const { return static_cast<uint64_t>(emscripten_get_now()); }
