#pragma once

#include "update/UpdateRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The owner's record of every update, for support: one JSON object per line, appended to
// "journal.jsonl" in the given folder (the front end asks the platform layer which). A crash or a
// full disk can at worst leave one damaged line, which the reader skips and the next record
// starts after. The file stays below a size limit: the oldest records go first. A folder that
// cannot be written never stops an update: the failure is said once on standard error and noted
// in the next record that can be written. GUI thread only.
class CUpdateJournal {
public:
  static constexpr size_t kDefaultLimitBytes = 256 * 1024;
  static constexpr const char* kFileName = "journal.jsonl";

  explicit CUpdateJournal(std::string folder, size_t limitBytes = kDefaultLimitBytes);

  // Returns whether the record was written.
  bool Append(UpdateRecord record);
  // Every record that can be read, oldest first.
  std::vector<UpdateRecord> Read() const;
  // The same records as lines of the file, each as it stands there.
  std::vector<std::string> RecordLines() const;
  // How long the phase usually takes for this instrument: the median of its last finished updates
  // that ran the phase; none without such an update.
  std::optional<uint64_t> UsualPhaseMs(const std::string& serialNumber, const std::string& phase) const;

  const std::string& GetFolder() const { return m_folder; }
  // The journal file's path, UTF-8.
  std::string GetPath() const;

  static std::string ToJsonLine(const UpdateRecord& record);
  // None for a line that is not a whole record.
  static std::optional<UpdateRecord> FromJsonLine(const std::string& line);
  // Seconds since 1970 as "2026-12-16T20:15:00Z".
  static std::string FormatUtc(int64_t secondsSinceEpoch);
  static std::string NowUtc();

  // The reports of failed updates live beside the journal, in a folder of their own; the newest
  // kReportsKept of them stay, the older ones go as a new one is kept.
  static constexpr size_t kReportsKept = 20;
  static constexpr const char* kReportFolder = "reports";
  // Keeps the report of a failed update of the instrument with this serial number, which ended at
  // the given UTC time ("2026-12-16T20:15:00Z"). Returns its path (UTF-8), empty when it could not
  // be written (said once, as for the journal).
  std::string SaveReport(const std::string& serialNumber, const std::string& endUtc, const std::string& text);
  // The path of the newest report kept for this serial number; none when there is none.
  std::optional<std::string> LatestReport(const std::string& serialNumber) const;

private:
  bool Write(const std::string& line);
  void Complain(const std::string& problem);

  std::string m_folder;
  size_t m_limitBytes;
  // Why the last record could not be written; noted in the next one that can.
  std::string m_problem;
  bool m_complained = false;
};
