#pragma once

#include "image/CUpdateDisplay.h"
#include "msg/CTimerService.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Tells the owner what to expect while an update runs, on the hint line under the status line:
// while the data go out, the time left; during the silent phases (the erase, the reboot into
// update mode, the restart), the time so far and what is normal, and past three times the normal
// time a calm word that the update goes on. Refreshed once a second on the timers' clock; it only
// shows, it never ends a wait. GUI thread only.
class CPhaseGuide {
public:
  // What is normal for a silent phase when the journal holds no earlier update of the instrument.
  static constexpr uint64_t kDefaultRebootToUpdateModeMs = 15000;
  static constexpr uint64_t kDefaultEraseMs = 10000;
  static constexpr uint64_t kDefaultRestartMs = 30000;
  static constexpr uint32_t kRefreshMs = 1000;
  // The time left moves by at most this much more than the time that passed between two refreshes.
  static constexpr uint64_t kLargestStepMs = 3000;
  // No time left is guessed before the data have gone out this long.
  static constexpr uint64_t kFirstEstimateAfterMs = 2000;

  CPhaseGuide(CUpdateDisplay& display, CTimerService& timers);

  // A phase of the update begins (the names of the journal's record); usualMs is the instrument's
  // usual time from the journal, if any. Phases the guide has nothing to say about clear the line.
  void Enter(const std::string& phase, std::optional<uint64_t> usualMs);
  // Data sent and acknowledged so far, of the whole.
  void OnDataAcknowledged(uint32_t bytesDone, uint32_t bytesTotal);
  // The update has ended: the line is cleared.
  void Stop();

  static std::optional<uint64_t> DefaultMs(const std::string& phase);
  // "m:ss", or "h:mm:ss" from an hour on.
  static std::string FormatDuration(uint64_t milliseconds);

private:
  enum class Kind { None, Silent, Send };

  void Refresh();
  void ShowSilent();
  void ShowTimeLeft();

  CUpdateDisplay& m_display;
  CTimerService& m_timers;
  std::unique_ptr<COneShotTimer> m_ticker;
  Kind m_kind = Kind::None;
  uint64_t m_startMs = 0;
  uint64_t m_usualMs = 0;
  uint32_t m_bytesDone = 0;
  uint32_t m_bytesTotal = 0;
  // The time left last shown, and when.
  std::optional<uint64_t> m_shownLeftMs;
  uint64_t m_shownAtMs = 0;
};
