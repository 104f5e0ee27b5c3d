/*
 * Builds the plain-text support report of a failed update, offers a file name for it, and writes
 * and reads report files. ToText lays out the record, the environment, the instrument's identities
 * and the last packets through small local helpers that align labels and make values printable. It
 * changes nothing in the report, so it can be called repeatedly. The file functions return false
 * and explain through problem when they fail.
 */
#include "update/UpdateReport.h"

#include "display/CDisplayMessageHandler.h"
#include "image/JsonText.h"
#include "it/CITMessageHandler.h"
#include "msg/ProtocolError.h"
#include "update/CCtrlMessageHandler.h"
#include "update/CUpdateJournal.h"
#include "update/Utf8Path.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

constexpr int64_t kMsPerSecond = 1000;

// The report prints the index beside this name, so a protocol that ends up as "other" can still be
// told apart.
const char* ProtocolName(uint32_t index) {
  if (index == CCtrlMessageHandler::kIndex)
    return "control";
  if (index == CITMessageHandler::kIndex)
    return "image transfer";
  if (index == CDisplayMessageHandler::kIndex)
    return "display";
  return "other";
}

std::string Unknown(uint16_t value) { return value == UpdateRecord::kUnknown ? "unknown" : std::to_string(value); }

// An unknown version hides the build too, while a known version with an unknown build gives, for
// example, "version 3, build unknown".
std::string Os(uint16_t version, uint16_t build) {
  if (version == UpdateRecord::kUnknown)
    return "unknown";
  return "version " + std::to_string(version) + ", build " + Unknown(build);
}

void Field(std::ostringstream& out, const char* name, const std::string& value) {
  char label[32];
  // Two spaces and a name padded to 18 make a 20-character label, so values line up as long as
  // names stay within 18 characters.
  std::snprintf(label, sizeof label, "  %-18s", name);
  out << label << PrintableLine(value) << "\n";
}

// Every line of the text, each made printable, indented.
void Lines(std::ostringstream& out, const std::string& text, const char* indent) {
  std::istringstream lines(text);
  // A final line break adds no extra empty line, and an empty text prints nothing at all.
  for (std::string line; std::getline(lines, line);)
    out << indent << PrintableLine(line) << "\n";
}

} // namespace

std::string FormatUtcMs(int64_t milliseconds) {
  int64_t seconds = milliseconds / kMsPerSecond;
  int64_t rest = milliseconds % kMsPerSecond;
  // Division rounds toward zero, so a time before 1970 leaves a negative rest. Borrowing a second
  // fixes that: -1 ms gives 0 and -1, which become second -1 and 999 ms, printed as ".999".
  if (rest < 0) {
    --seconds;
    rest += kMsPerSecond;
  }
  std::string text = CUpdateJournal::FormatUtc(seconds);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(rest));
  // Before the closing "Z".
  text.insert(text.size() - 1, fraction);
  return text;
}

std::string UpdateReport::ToText() const {
  const UpdateRecord& r = record;
  std::ostringstream out;
  out << "Orla Tessa OS Update: report of a failed update, for support\n\n";
  Field(out, "Written", written);
  Field(out, "Program", environment.program);
  Field(out, "Tool version", r.toolVersion);
  Field(out, "Toolkit", environment.toolkit);
  Field(out, "System", environment.system);
  out << "\nThe update\n";
  Field(out, "Product", r.product);
  Field(out, "Serial number", r.serialNumber);
  Field(out, "Started", r.start);
  Field(out, "Ended", r.end);
  Field(out, "Result", r.result);
  Field(out, "Failure", r.failure);
  Field(out, "Failed in phase", r.failedIn);
  Field(out, "Mode before", r.modeBefore);
  Field(out, "OS before", Os(r.osVersionBefore, r.osBuildBefore));
  Field(out, "OS after", Os(r.osVersionAfter, r.osBuildAfter));
  Field(out, "Image", Os(r.imageVersion, r.imageBuild) + ", SHA-256 " + r.imageSha256);
  Field(out, "Packet size", std::to_string(r.packetSize));
  Field(out, "USB speed", r.usbSpeed.empty() ? "unknown" : r.usbSpeed);
  out << "\nJournal record\n  " << CUpdateJournal::ToJsonLine(r) << "\n";

  out << "\nInstrument identity\n";
  if (identities.empty())
    out << "  (none read)\n";
  // An entry with an empty identity still shows when it was read, and gets a placeholder because
  // Lines would print nothing for it.
  for (const auto& [when, identity] : identities) {
    out << "  Read at " << PrintableLine(when) << ":\n";
    Lines(out, identity.empty() ? std::string("(not given by the transport)") : identity, "    ");
  }

  out << "\nLast packets, oldest first (headers only, at most " << CPacketLog::kCapacity << ")\n";
  out << "  time (UTC)                 dir  length  protocol          channel  type  bytes  check\n";
  // Packets are printed in the order they are stored, so whoever fills the list must put the
  // oldest first for the heading to hold.
  for (const CPacketLog::Entry& p : packets) {
    char line[160];
    // The widths match the heading above and must change with it. A time such as
    // "2026-12-16T20:15:00.000Z" takes 24 of its 26 columns, and the whole line comes to about 80
    // characters, well inside the buffer.
    std::snprintf(line, sizeof line, "  %-26s %-4s %6u  %u %-15s %7u  %4u  %5u", FormatUtcMs(p.timeMs).c_str(),
                  p.direction == CPacketLog::Direction::Sent ? "out" : "in", static_cast<unsigned>(p.length),
                  static_cast<unsigned>(p.protocolIndex), ProtocolName(p.protocolIndex),
                  static_cast<unsigned>(p.channel), static_cast<unsigned>(p.messageType),
                  static_cast<unsigned>(p.bytes));
    out << line;
    // A packet that failed the port's checks says which.
    if (p.result != ProtocolError::kNone) {
      const char* check = FramingErrorText(p.result);
      // A result without a text of its own is shown by its number.
      out << "  " << (check ? check : "error " + std::to_string(p.result));
    }
    out << "\n";
  }
  if (packets.empty())
    out << "  (none)\n";
  return out.str();
}

std::string UpdateReport::SuggestedFileName() const {
  std::string serial;
  for (const char c : record.serialNumber) {
    // Only ASCII letters, digits, "-" and "_" pass, so separators, dots and spaces from the serial
    // number never reach the file name: "AB/1 2" becomes "AB12".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      serial += c;
  }
  // "2026-12-16T20:15:00Z" as "20261216-201500".
  std::string when;
  // The start time stands in when the record has no end. With neither, the time is left out of the
  // name, as an empty serial number is.
  for (const char c : record.end.empty() ? record.start : record.end) {
    if (c >= '0' && c <= '9')
      when += c;
    else if (c == 'T')
      when += '-';
  }
  std::string name = "orla-tessa-report";
  if (!serial.empty())
    name += "-" + serial;
  if (!when.empty())
    name += "-" + when;
  return name + ".txt";
}

bool WriteReportFile(const std::string& path, const std::string& text, std::string& problem) {
  // An existing file is emptied on opening, so its old content is gone even if the writing then
  // fails. Binary mode keeps the line ends as they are in the text.
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  if (!out) {
    problem = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing before the check brings out errors that would otherwise stay hidden in the stream's
  // buffer until it closes, too late to report.
  out.flush();
  if (!out) {
    problem = "writing failed (is the disk full?)";
    return false;
  }
  return true;
}

bool ReadReportFile(const std::string& path, std::string& text, std::string& problem) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  if (!in) {
    problem = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  // An empty file gives an empty text and still counts as success; text is left untouched only
  // when the file cannot be opened.
  text = all.str();
  return true;
}
