#pragma once
// Everything the command line prints about instruments: JSON lines (English, one object per
// line, stable fields), or for people one line per instrument redrawn in place on a terminal, or
// plain lines when the output is not a terminal (one per phase and every ten percent).

#include "cli/CInstrumentSession.h"

#include <ostream>
#include <string>
#include <vector>

namespace Cli {

class CCliOutput {
public:
  enum class Mode { Json, Terminal, Plain };

  CCliOutput(std::ostream& out, Mode mode, bool colour);

  Mode GetMode() const { return m_mode; }

  // list: one instrument.
  void Instrument(const CInstrumentSession& session);
  // update: the instrument is taken.
  void Found(const CInstrumentSession& session);
  void Phase(const CInstrumentSession& session);
  void Progress(const CInstrumentSession& session);
  void Outcome(const CInstrumentSession& session);
  // The end of the command: its exit status.
  void Finished(int exitStatus);
  // Before other text reaches the terminal (the quit question): the progress lines are done.
  void Release();

private:
  struct Line {
    const CInstrumentSession* session;
    int lastTenth;
  };
  Line& LineOf(const CInstrumentSession& session);
  std::string Human(const CInstrumentSession& session) const;
  std::string Head(const CInstrumentSession& session) const;
  void Redraw();
  // The session's text, as a plain line or by redrawing the terminal's lines.
  void ShowText(const CInstrumentSession& session);
  void Emit(const std::string& json);

  std::ostream& m_out;
  Mode m_mode;
  bool m_colour;
  std::vector<Line> m_lines;
  std::size_t m_drawn = 0; // progress lines on the terminal now
};

} // namespace Cli
