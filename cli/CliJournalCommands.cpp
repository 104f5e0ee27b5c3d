/*
 * Prints the recorded updates, or copies the latest failure report of one instrument to a file or
 * standard output. Both commands get their data through CUpdateJournal on the given folder, send
 * results to out and explanations to err, and return an ExitStatus value. They expect options that
 * ParseCliOptions has accepted.
 */
#include "cli/CliJournalCommands.h"

#include "cli/CCliRunner.h"
#include "cli/CliText.h"
#include "update/CUpdateJournal.h"
#include "update/UpdateReport.h"

#include <algorithm>

namespace Cli {

namespace {

// Version 12 with build 34 gives "12/34", with an unknown build "12/-"; an unknown version gives
// "-" whatever the build.
std::string Os(std::uint16_t version, std::uint16_t build) {
  if (version == UpdateRecord::kUnknown)
    return "-";
  return std::to_string(version) + "/" + (build == UpdateRecord::kUnknown ? "-" : std::to_string(build));
}

bool Wanted(const CliOptions& options, const std::string& serial) {
  return options.serials.empty() ||
         std::find(options.serials.begin(), options.serials.end(), serial) != options.serials.end();
}

} // namespace

int RunHistory(const CliOptions& options, const std::string& folder, std::ostream& out, std::ostream& err) {
  if (folder.empty()) {
    err << "no update journal: the system names no state folder for it\n";
    return kExitOk;
  }
  const CUpdateJournal journal(folder);
  const std::vector<std::string> lines = journal.RecordLines();
  std::size_t shown = 0;
  for (const std::string& line : lines) {
    const std::optional<UpdateRecord> record = CUpdateJournal::FromJsonLine(line);
    // A line that does not parse as a record is passed over without a message, in JSON mode too.
    if (!record || !Wanted(options, record->serialNumber))
      continue;
    ++shown;
    if (options.json) {
      // The stored line goes out unchanged, not rebuilt from the parsed record, which serves only
      // the filter here.
      out << line << "\n";
      continue;
    }
    // Tab-separated, as list prints: start, serial, product, result, OS before and after, image,
    // and what the failure said. Instrument strings reach the terminal without control characters.
    out << record->start << "\t" << TerminalSafe(record->serialNumber) << "\t" << TerminalSafe(record->product) << "\t"
        << record->result << "\t" << Os(record->osVersionBefore, record->osBuildBefore) << "\t"
        << Os(record->osVersionAfter, record->osBuildAfter) << "\t" << Os(record->imageVersion, record->imageBuild)
        << "\t" << TerminalSafe(record->failure) << "\n";
  }
  if (shown == 0 && !options.json)
    err << "no update is recorded in " << TerminalSafe(journal.GetPath()) << "\n";
  return kExitOk;
}

int RunReport(const CliOptions& options, const std::string& folder, std::ostream& out, std::ostream& err) {
  // front() needs a non-empty list; the parser guarantees exactly one serial for report.
  const std::string& serial = options.serials.front();
  // A missing folder and a journal without a report both end as an empty path, and share the
  // message below.
  const std::optional<std::string> path = folder.empty() ? std::nullopt : CUpdateJournal(folder).LatestReport(serial);
  if (!path) {
    err << "no report of a failed update of " << TerminalSafe(serial) << " is kept"
        << (folder.empty() ? std::string() : " in " + TerminalSafe(folder)) << "\n";
    return kExitNoReport;
  }
  std::string text;
  std::string problem;
  if (!ReadReportFile(*path, text, problem)) {
    err << "the report " << TerminalSafe(*path) << " cannot be read: " << problem << "\n";
    return kExitNoReport;
  }
  if (options.file == "-") {
    // The flush forces buffered text out first, so the stream state tested next shows a failed
    // write.
    out << text << std::flush;
    return out ? kExitOk : kExitCannotWrite;
  }
  if (!WriteReportFile(options.file, text, problem)) {
    err << TerminalSafe(options.file) << ": " << problem << "\n";
    return kExitCannotWrite;
  }
  return kExitOk;
}

} // namespace Cli
