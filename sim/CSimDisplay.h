#pragma once
// The instrument's own display as a one-line display on a terminal: the last text and the last
// progress value, redrawn in place (or printed as a new line when the output is not a terminal
// or is shared with a trace).

#include <ostream>
#include <string>

namespace Sim {

class CSimDisplay {
public:
  static constexpr int kNoProgress = -1;

  // out may be null: the display then only remembers what it shows.
  CSimDisplay(std::ostream* out, bool redrawInPlace) : m_out(out), m_redraw(redrawInPlace) {}

  void ShowText(int target, const std::string& text);
  void ShowProgress(int target, int percent);
  // The instrument restarts: the display goes blank.
  void Clear();
  // Ends a redrawn line so that whatever follows starts on a line of its own.
  void Finish();

  const std::string& GetText() const { return m_text; }
  int GetProgress() const { return m_progress; }

private:
  void Draw(int target);

  std::ostream* m_out;
  bool m_redraw;
  bool m_lineOpen = false;
  std::string m_text;
  int m_progress = kNoProgress;
  std::string m_lastLine;
};

} // namespace Sim
