// The reports of failed updates, kept beside the journal.

#include "update/CUpdateJournal.h"

#include "image/Sha256.h"
#include "update/Utf8Path.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "report-";
constexpr const char* kSuffix = ".txt";
// Reports of one instrument ending within the same second are told apart by a counter.
constexpr int kSameSecond = 100;
constexpr size_t kSerialDigits = 16;

// The serial number as part of a file name: whatever it holds, a fixed number of safe characters.
std::string SerialTag(const std::string& serialNumber) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(serialNumber.data()), serialNumber.size()).substr(0, kSerialDigits);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names of the reports kept, in the order they were made ("report-<time>-<nn>-<serial>.txt").
std::vector<std::string> ReportNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = Utf8Text(it->path().filename());
    if (name.rfind(kPrefix, 0) == 0 && EndsWith(name, kSuffix))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

std::string CUpdateJournal::SaveReport(const std::string& serialNumber, const std::string& endUtc,
                                       const std::string& text) {
  const fs::path folder = Utf8Path(m_folder) / kReportFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    Complain(error.message());
    return {};
  }
  // "2026-12-16T20:15:00Z" as "20261216T201500Z": names sort as the reports were made.
  std::string when;
  for (const char c : endUtc) {
    if (c != '-' && c != ':')
      when += c;
  }
  const std::string tag = SerialTag(serialNumber);
  fs::path path;
  for (int n = 0; n < kSameSecond && path.empty(); ++n) {
    char counter[8];
    std::snprintf(counter, sizeof counter, "%02d", n);
    const fs::path candidate = folder / (kPrefix + when + "-" + counter + "-" + tag + kSuffix);
    if (!fs::exists(candidate, error))
      path = candidate;
  }
  if (path.empty()) {
    Complain("too many reports at " + endUtc);
    return {};
  }
  // Written beside and then renamed, so that a report is either whole or not there.
  fs::path fresh = path;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(fresh, error);
      Complain("the report could not be written");
      return {};
    }
  }
  fs::rename(fresh, path, error);
  if (error) {
    Complain(error.message());
    return {};
  }
  const std::vector<std::string> names = ReportNames(folder);
  for (size_t i = 0; i + kReportsKept < names.size(); ++i)
    fs::remove(folder / Utf8Path(names[i]), error);
  return Utf8Text(path);
}

std::optional<std::string> CUpdateJournal::LatestReport(const std::string& serialNumber) const {
  const fs::path folder = Utf8Path(m_folder) / kReportFolder;
  const std::string end = "-" + SerialTag(serialNumber) + kSuffix;
  const std::vector<std::string> names = ReportNames(folder);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (EndsWith(*it, end))
      return Utf8Text(folder / Utf8Path(*it));
  }
  return std::nullopt;
}
