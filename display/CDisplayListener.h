#pragma once

// Results of OnTextShown and OnProgressShown. Anything but Shown means the instrument did not
// show the request and the display protocol has failed (or, for NoTarget, sent nothing).
enum class ShowResult : int {
  Shown = 0,
  // Refused by the instrument, or broken off by a protocol error.
  NotShown = 1,
  // No answer within the reply time.
  NoAnswer = 2,
  // The instrument has no target to show it on; nothing was sent.
  NoTarget = 3,
};

// How the display protocol answers its owner (the image-transfer engine). Every request gets
// exactly one answer, also when the instrument stays silent or the link fails, so that the owner,
// which runs no time-out of its own while it waits, never waits without end. Calls come on the
// GUI thread; the owner may send its next request from inside them.
class CDisplayListener {
public:
  // Given as both capabilities when the display could not be opened (no answer in time, or a
  // protocol error before the answer). Capabilities from the instrument are 0 to 255.
  static constexpr int kOpenFailed = -1;

  virtual void OnTextShown(ShowResult result) = 0;
  virtual void OnProgressShown(ShowResult result) = 0;
  // The answer to Open: the capabilities of target 0 and target 1, non-zero where the instrument
  // can show requests; kOpenFailed for both when it failed. After a failed open the protocol
  // keeps no capability, so any text or progress asked of it later is answered NoTarget.
  virtual void OnDisplayReady(int capability0, int capability1) = 0;

protected:
  ~CDisplayListener() = default;
};
