#pragma once
#include "image/CUpdateDisplay.h"

#include <string>
#include <vector>

// Records every call, in order, as "kind: text".
class RecordingDisplay : public CUpdateDisplay {
public:
  std::vector<std::string> calls;

  void SetProgress(int percent) override { calls.push_back("progress: " + std::to_string(percent)); }
  void ShowMessage(const std::string& text) override { calls.push_back("message: " + text); }
  void ShowStatus(const std::string& text) override { calls.push_back("status: " + text); }
  void ShowOSVersion(const std::string& text) override { calls.push_back("version: " + text); }
  void EnableUpdate(bool enable) override { calls.push_back(enable ? "enable" : "disable"); }

  // Kept apart from calls, so that the status line's story reads the same with them.
  std::vector<std::string> hints;
  std::vector<std::string> questions;
  bool answer = true;
  bool reportOffered = false;
  void ShowHint(const std::string& text) override { hints.push_back(text); }
  bool Confirm(const std::string& question) override {
    questions.push_back(question);
    return answer;
  }
  void OfferReport(bool offer) override { reportOffered = offer; }
  // Each KeepAwake in order; a lock that cannot be had says this.
  std::vector<bool> awake;
  std::string sleepProblem;
  std::string KeepAwake(bool on) override {
    awake.push_back(on);
    return on ? sleepProblem : std::string();
  }
};
