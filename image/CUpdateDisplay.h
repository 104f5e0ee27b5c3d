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

protected:
  ~CUpdateDisplay() = default;
};
