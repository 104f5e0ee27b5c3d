#pragma once
#include <string>

// What the protocols tell the user goes through this interface; the main window is its only
// implementation. Texts are UTF-8. Called on the GUI thread only.
// Nothing is ever deleted through it, hence the protected, non-virtual destructor.
class CUpdateDisplay {
public:
  // Gauge value, 0 to 100.
  virtual void SetProgress(int percent) = 0;
  // Puts the text on the status line, like ShowStatus.
  virtual void ShowMessage(const std::string& text) = 0;
  // Puts the text on the status line; a later text replaces the earlier one.
  virtual void ShowStatus(const std::string& text) = 0;
  // Puts the text on the OS version line.
  virtual void ShowOSVersion(const std::string& text) = 0;
  virtual void EnableUpdate(bool enable) = 0;

  // What the owner may expect: a second, smaller line under the status line (time left, what is
  // normal for a silent phase, a way back from update mode). An empty text clears it. A front end
  // without such a line may leave it.
  virtual void ShowHint(const std::string& /*text*/) {}
  // Asks the owner a question with Yes and No, No being the default and safe answer; true for
  // Yes. A front end that cannot ask goes ahead, as it did before it was asked.
  virtual bool Confirm(const std::string& /*question*/) { return true; }
  // A failed update's report can be saved (true), or no longer (false).
  virtual void OfferReport(bool /*offer*/) {}
  // The computer must stay awake (true, as an update begins) or may sleep again (false, as it
  // ends). Returns why it cannot be kept awake; empty when it is, or when the front end leaves this.
  virtual std::string KeepAwake(bool /*awake*/) { return {}; }

protected:
  ~CUpdateDisplay() = default;
};
