#pragma once

#include "image/CUpdateDisplay.h"

#include <string>

// Passes everything on to the front end's display and keeps the last text put on the status
// line: the journal's record of a failure names the text the owner saw.
class CNotingDisplay final : public CUpdateDisplay {
public:
  explicit CNotingDisplay(CUpdateDisplay& frontEnd) : m_frontEnd(frontEnd) {}

  void SetProgress(int percent) override { m_frontEnd.SetProgress(percent); }
  void ShowMessage(const std::string& text) override {
    m_lastText = text;
    m_frontEnd.ShowMessage(text);
  }
  void ShowStatus(const std::string& text) override {
    m_lastText = text;
    m_frontEnd.ShowStatus(text);
  }
  void ShowOSVersion(const std::string& text) override { m_frontEnd.ShowOSVersion(text); }
  void EnableUpdate(bool enable) override { m_frontEnd.EnableUpdate(enable); }
  void ShowHint(const std::string& text) override { m_frontEnd.ShowHint(text); }
  bool Confirm(const std::string& question) override { return m_frontEnd.Confirm(question); }
  void OfferReport(bool offer) override { m_frontEnd.OfferReport(offer); }
  std::string KeepAwake(bool awake) override { return m_frontEnd.KeepAwake(awake); }

  const std::string& LastText() const { return m_lastText; }

private:
  CUpdateDisplay& m_frontEnd;
  std::string m_lastText;
};
