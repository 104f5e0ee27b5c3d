/*
 * Keeps the hint line current during an update. Enter picks what kind of hint a phase gets and
 * draws it at once; after that a one-shot timer redraws it, rearming itself until the kind becomes
 * None. The byte counts that come in between are only stored, and the next redraw turns them into
 * a time left.
 */
#include "update/CPhaseGuide.h"

#include "image/ModelName.h"
#include "image/Translation.h"

#include <algorithm>
#include <cstdio>

// The timer's callback holds this object's address, so the guide must stay where it was built.
CPhaseGuide::CPhaseGuide(CUpdateDisplay& display, CTimerService& timers)
    : m_display(display), m_timers(timers), m_ticker(timers.CreateTimer([this] { Refresh(); })) {}

// Having a default is also what makes a phase silent: Enter treats a name without one as the send
// or as nothing to show.
std::optional<uint64_t> CPhaseGuide::DefaultMs(const std::string& phase) {
  if (phase == "rebootToUpdateMode")
    return kDefaultRebootToUpdateModeMs;
  if (phase == "erase")
    return kDefaultEraseMs;
  if (phase == "restart")
    return kDefaultRestartMs;
  return std::nullopt;
}

std::string CPhaseGuide::FormatDuration(uint64_t milliseconds) {
  // Part seconds are cut off: 59999 ms gives "0:59" and 3661000 ms gives "1:01:01".
  const uint64_t seconds = milliseconds / 1000;
  char text[48];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  return text;
}

void CPhaseGuide::Enter(const std::string& phase, std::optional<uint64_t> usualMs) {
  m_startMs = m_timers.NowMs();
  m_shownLeftMs.reset();
  m_bytesDone = m_bytesTotal = 0;
  const std::optional<uint64_t> fallback = DefaultMs(phase);
  if (fallback) {
    m_kind = Kind::Silent;
    // At least one second, so that the hint never calls "0:00" usual.
    m_usualMs = std::max<uint64_t>(usualMs.value_or(*fallback), 1000);
  } else {
    m_kind = phase == "send" ? Kind::Send : Kind::None;
  }
  m_ticker->Stop();
  if (m_kind == Kind::None) {
    m_display.ShowHint("");
    return;
  }
  Refresh();
}

void CPhaseGuide::OnDataAcknowledged(uint32_t bytesDone, uint32_t bytesTotal) {
  m_bytesDone = bytesDone;
  m_bytesTotal = bytesTotal;
}

void CPhaseGuide::Stop() {
  m_kind = Kind::None;
  m_ticker->Stop();
  m_display.ShowHint("");
}

void CPhaseGuide::Refresh() {
  if (m_kind == Kind::Silent)
    ShowSilent();
  else if (m_kind == Kind::Send)
    ShowTimeLeft();
  if (m_kind != Kind::None)
    m_ticker->Start(kRefreshMs);
}

void CPhaseGuide::ShowSilent() {
  const uint64_t elapsed = m_timers.NowMs() - m_startMs;
  std::string text =
      TrFormat("%s so far; usually about %s.", FormatDuration(elapsed).c_str(), FormatDuration(m_usualMs).c_str());
  // With a usual time of 10000 ms the longer text appears once more than 30000 ms have passed.
  if (elapsed > 3 * m_usualMs)
    text += "\n" + TrFormat("This takes longer than usual, but the update goes on: keep your %s connected and switched "
                            "on. If its display stays dark for more than 30 minutes, switch it off and on again and "
                            "press Update to finish the update.",
                            kModelName);
  m_display.ShowHint(text);
}

void CPhaseGuide::ShowTimeLeft() {
  const uint64_t now = m_timers.NowMs();
  const uint64_t elapsed = now - m_startMs;
  // Also guards the sum below against a division by zero and an unsigned difference below zero. A
  // time already shown stays as it is.
  if (m_bytesDone == 0 || m_bytesTotal <= m_bytesDone || elapsed < kFirstEstimateAfterMs) {
    if (!m_shownLeftMs)
      m_display.ShowHint("");
    return;
  }
  // The rate so far, over the whole send: steadier than the last blocks' rate.
  const double estimate = double(m_bytesTotal - m_bytesDone) * double(elapsed) / double(m_bytesDone);
  uint64_t left = static_cast<uint64_t>(estimate);
  if (m_shownLeftMs) {
    // The line counts down with the clock and moves by no more than a few seconds besides.
    const uint64_t passed = now - m_shownAtMs;
    const uint64_t expected = *m_shownLeftMs > passed ? *m_shownLeftMs - passed : 0;
    // If 60000 ms were shown 1000 ms ago, 59000 are expected; an estimate of 70000 is held to
    // 62000.
    left = std::clamp(left, expected > kLargestStepMs ? expected - kLargestStepMs : 0, expected + kLargestStepMs);
  }
  m_shownLeftMs = left;
  m_shownAtMs = now;
  // Whole seconds, rounded up: the last seconds do not read "0:00".
  m_display.ShowHint(TrFormat("About %s left.", FormatDuration((left + 999) / 1000 * 1000).c_str()));
}
