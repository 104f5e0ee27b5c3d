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
};
