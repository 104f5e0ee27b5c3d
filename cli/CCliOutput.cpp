/*
 * Turns the state of instrument sessions into output in one of three modes. The reporting methods
 * handle JSON first: they assemble an object from Start and Field pieces and let Emit close and
 * flush it. Otherwise text goes out as plain lines, or through Redraw, which repaints the whole
 * block of progress lines. The line list keeps bare pointers to sessions and is never pruned, so a
 * session must outlive the last redraw. The count of drawn lines tells Redraw how far up to go,
 * and Release resets it.
 */
#include "cli/CCliOutput.h"

#include "cli/CliText.h"
#include "image/FormatVersion.h"

namespace Cli {

namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kPlain = "\x1b[0m";
constexpr int kPercentPerLine = 10;

std::string ModeName(std::uint16_t firmwareKind) {
  switch (firmwareKind) {
  case 0:
    return "os";
  case 1:
    return "test";
  case 4:
    return "update";
  default:
    return "other";
  }
}

// The leading comma means a field must follow something already in the object. The value goes in
// as it stands, so strings must come through JsonString first, while numbers and null are passed
// bare.
std::string Field(const char* name, const std::string& jsonValue) {
  return std::string(",\"") + name + "\":" + jsonValue;
}

std::string Number(long long value) { return std::to_string(value); }

// Both keys are present even when the version is unknown, as null, so a reader finds the same
// fields in each object.
std::string OsFields(const CInstrumentSession& session) {
  if (!session.KnowsOsVersion())
    return Field("os_version", "null") + Field("os_build", "null");
  return Field("os_version", JsonString(FormatVersion(session.GetOsVersion(), session.GetOsBuild()))) +
         Field("os_build", Number(session.GetOsBuild()));
}

// Leaves the object open for more fields; Emit adds the closing brace. The event name is not
// escaped, so pass plain literals.
std::string Start(const char* event, const CInstrumentSession& session) {
  return std::string("{\"event\":\"") + event + "\"" + Field("serial", JsonString(session.GetSerial()));
}

// 125 seconds give "2:05 left". Hours are not split off: 3600 gives "60:00 left". Callers keep
// negative values, which mean no estimate, away from here.
std::string TimeLeft(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d left", seconds / 60, seconds % 60);
  return text;
}

const char* ReasonName(CInstrumentSession::Outcome outcome) {
  switch (outcome) {
  case CInstrumentSession::Outcome::Held:
    return "unopenable";
  case CInstrumentSession::Outcome::Interrupted:
    return "interrupted";
  default:
    return "update-failed";
  }
}

} // namespace

CCliOutput::CCliOutput(std::ostream& out, Mode mode, bool colour) : m_out(out), m_mode(mode), m_colour(colour) {}

// Takes an object without its closing brace. The flush lets a program reading a pipe see each
// event as it happens.
void CCliOutput::Emit(const std::string& json) { m_out << json << "}\n" << std::flush; }

// Sessions are told apart by address, and a new one goes to the end, so lines keep the order of
// first appearance. The reference lasts only until the next new session, since the vector may
// move.
CCliOutput::Line& CCliOutput::LineOf(const CInstrumentSession& session) {
  for (Line& line : m_lines) {
    if (line.session == &session)
      return line;
  }
  m_lines.push_back({&session, 0});
  return m_lines.back();
}

std::string CCliOutput::Head(const CInstrumentSession& session) const { return TerminalSafe(session.GetSerial()); }

// Outside JSON both text modes print the same tab-separated row, with "-" for an unknown OS, and
// leave the progress lines alone.
void CCliOutput::Instrument(const CInstrumentSession& session) {
  if (m_mode == Mode::Json) {
    Emit(Start("instrument", session) + Field("product", JsonString(session.GetProduct())) +
         Field("path", JsonString(session.GetDevicePath())) +
         Field("mode", JsonString(ModeName(session.GetFirmwareKind()))) + OsFields(session) +
         Field("packet_size", Number(session.GetPacketSize())));
    return;
  }
  const std::string os = session.KnowsOsVersion() ? FormatVersion(session.GetOsVersion(), session.GetOsBuild()) +
                                                        " (build " + std::to_string(session.GetOsBuild()) + ")"
                                                  : "-";
  m_out << Head(session) << "\t" << TerminalSafe(session.GetProduct()) << "\t" << TerminalSafe(session.GetDevicePath())
        << "\t" << ModeName(session.GetFirmwareKind()) << "\t" << os << "\t" << session.GetPacketSize() << "\n"
        << std::flush;
}

void CCliOutput::Found(const CInstrumentSession& session) {
  if (m_mode == Mode::Json) {
    Emit(Start("found", session) + Field("product", JsonString(session.GetProduct())) +
         Field("path", JsonString(session.GetDevicePath())) +
         Field("mode", JsonString(ModeName(session.GetFirmwareKind()))) + OsFields(session));
    return;
  }
  // Called for its side effect: Redraw draws only the sessions that have a line.
  LineOf(session);
  ShowText(session);
}

void CCliOutput::ShowText(const CInstrumentSession& session) {
  if (m_mode == Mode::Plain)
    m_out << Head(session) << ": " << TerminalSafe(session.GetText()) << "\n" << std::flush;
  else
    Redraw();
}

void CCliOutput::Phase(const CInstrumentSession& session) {
  if (m_mode == Mode::Json) {
    Emit(Start("phase", session) + Field("phase", JsonString(session.GetPhase())) +
         Field("text", JsonString(session.GetText())));
    return;
  }
  Line& line = LineOf(session);
  // Each phase counts from zero again. Otherwise, after a phase that reached 90%, the next would
  // print nothing before 100%.
  line.lastTenth = 0;
  ShowText(session);
}

void CCliOutput::Progress(const CInstrumentSession& session) {
  if (m_mode == Mode::Json) {
    const int left = session.GetSecondsLeft();
    Emit(Start("progress", session) + Field("phase", JsonString(session.GetPhase())) +
         Field("percent", Number(session.GetPercent())) + Field("seconds_left", left < 0 ? "null" : Number(left)));
    return;
  }
  Line& line = LineOf(session);
  if (m_mode == Mode::Terminal) {
    Redraw();
    return;
  }
  // Integer division: 34% gives 3. A jump from 8% to 34% prints one line, showing 34%, and nothing
  // more comes until 40%. Below 10% the tenth is 0, which never exceeds the starting value.
  const int tenth = session.GetPercent() / kPercentPerLine;
  if (tenth <= line.lastTenth)
    return;
  line.lastTenth = tenth;
  m_out << Head(session) << ": " << TerminalSafe(session.GetText()) << " " << session.GetPercent() << "%";
  if (session.GetSecondsLeft() >= 0)
    m_out << ", " << TimeLeft(session.GetSecondsLeft());
  m_out << "\n" << std::flush;
}

void CCliOutput::Outcome(const CInstrumentSession& session) {
  const bool done = session.GetOutcome() == CInstrumentSession::Outcome::Done;
  if (m_mode == Mode::Json) {
    if (done)
      // Checked by the engine: the instrument came back running the carried OS.
      Emit(Start("done", session) +
           Field("os_version", JsonString(FormatVersion(session.GetFirmwareVersion(), session.GetFirmwareBuild()))) +
           Field("os_build", Number(session.GetFirmwareBuild())) + Field("path", JsonString(session.GetDevicePath())));
    else
      Emit(Start("failed", session) + Field("reason", JsonString(ReasonName(session.GetOutcome()))) +
           Field("text", JsonString(session.GetText())) + Field("path", JsonString(session.GetDevicePath())));
    return;
  }
  LineOf(session);
  ShowText(session);
}

void CCliOutput::Finished(int exitStatus) {
  if (m_mode == Mode::Json)
    Emit("{\"event\":\"exit\"" + Field("status", Number(exitStatus)));
}

// With the count at zero the next Redraw does not move the cursor up, so it starts a new block
// below the other text instead of overwriting it.
void CCliOutput::Release() { m_drawn = 0; }

// Percent and time appear only while sending or erasing. Colour waits for an outcome: green for
// done, red for any other end. The colour codes go round the text after TerminalSafe has been
// applied to its parts.
std::string CCliOutput::Human(const CInstrumentSession& session) const {
  std::string text = Head(session) + "  " + TerminalSafe(session.GetText());
  if (session.IsUpdating() && (session.GetPhase() == CInstrumentSession::kPhaseSending ||
                               session.GetPhase() == CInstrumentSession::kPhaseErasing)) {
    text += "  " + std::to_string(session.GetPercent()) + "%";
    if (session.GetSecondsLeft() >= 0)
      text += "  " + TimeLeft(session.GetSecondsLeft());
  }
  if (!m_colour || session.GetOutcome() == CInstrumentSession::Outcome::Pending)
    return text;
  return (session.GetOutcome() == CInstrumentSession::Outcome::Done ? kGreen : kRed) + text + kPlain;
}

void CCliOutput::Redraw() {
  // Up to the first progress line, then every line again, each cleared first.
  if (m_drawn > 0)
    m_out << "\x1b[" << m_drawn << "A";
  for (const Line& line : m_lines)
    m_out << "\r\x1b[2K" << Human(*line.session) << "\n";
  // Counted after drawing, as a session may have joined: with two lines drawn and three sessions,
  // the cursor goes up two, three lines are written, and the next redraw goes up three.
  m_drawn = m_lines.size();
  m_out << std::flush;
}

} // namespace Cli
