#pragma once

#include "msg/CPacketLog.h"
#include "update/UpdateRecord.h"

#include <string>
#include <utility>
#include <vector>

// What a front end says about itself in a report: the program and its version, the toolkit's
// version and the system it runs on.
struct ReportEnvironment {
  std::string program;
  std::string toolkit;
  std::string system;
};

// The report of a failed update for support: one plain-text file, in English, holding the update's
// journal record, the instrument's identity as it showed itself, the headers of the last packets
// with their times (never their data), and the versions of the tool, the toolkit and the system.
// Made by the control engine when an update fails, so that every front end offers the same.
struct UpdateReport {
  UpdateRecord record;
  // The instrument's identity record (lines of "name: value") and when it was read (UTC): at the
  // press of Update and at each return during the update.
  std::vector<std::pair<std::string, std::string>> identities;
  std::vector<CPacketLog::Entry> packets;
  ReportEnvironment environment;
  // When the report was made, UTC.
  std::string written;

  std::string ToText() const;
  // A name for the owner's copy: "orla-tessa-report-OT-000001-20261216-201500.txt", with every
  // character of the serial number outside letters, digits, '-' and '_' left out.
  std::string SuggestedFileName() const;
};

// Milliseconds since 1970 as "2026-12-16T20:15:00.123Z".
std::string FormatUtcMs(int64_t milliseconds);

// Writes the text into the file at path (UTF-8), replacing it; false with the reason when it
// cannot. The window's Save report and the command line's report both write through here.
bool WriteReportFile(const std::string& path, const std::string& text, std::string& problem);
// The whole file at path; false with the reason when it cannot be read.
bool ReadReportFile(const std::string& path, std::string& text, std::string& problem);
