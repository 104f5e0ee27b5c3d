#pragma once
// The program's main window with a record of what it showed: every text put on the status line
// and every gauge value, in order, as they were shown. Labels only keep the last text, and an
// update passes some texts within one turn of the event loop; the record misses none.

#include "app/CImageTransferFrame.h"

#include <string>
#include <vector>

namespace E2E {

class CRecordingFrame : public CImageTransferFrame {
public:
  struct Progress {
    std::size_t statusIndex; // the status text showing when the gauge moved (index in Texts())
    int value;
  };

  using CImageTransferFrame::CImageTransferFrame;

  void ShowStatus(const std::string& text) override {
    m_texts.push_back(text);
    CImageTransferFrame::ShowStatus(text);
  }
  void SetProgress(int percent) override {
    m_progress.push_back({m_texts.empty() ? 0 : m_texts.size() - 1, percent});
    CImageTransferFrame::SetProgress(percent);
  }

  const std::vector<std::string>& Texts() const { return m_texts; }
  const std::vector<Progress>& ProgressValues() const { return m_progress; }
  void ClearRecord() {
    m_texts.clear();
    m_progress.clear();
  }

private:
  std::vector<std::string> m_texts;
  std::vector<Progress> m_progress;
};

} // namespace E2E
