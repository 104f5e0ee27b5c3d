/*
 * Pins down how update records become lines of JSON, how the journal file takes them in and gives
 * them back, and how reports of failed updates are named, kept and found. Each test that goes to
 * disk makes its own TempFolder with a journal in it, so no test sees another's files. Records
 * built by Record go in through Append or ToJsonLine and come back through Read or FromJsonLine;
 * where the exact bytes matter, FileText reads the file past the journal.
 */
#include "image/JsonText.h"
#include "tests/support/TempFolder.h"
#include "update/CUpdateJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Binary mode hands the bytes back untranslated, so line ends compare exactly on Windows too. A
// file that cannot be opened gives an empty string, not an error.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values are fixed, so two calls with the same arguments give the same line, and a test can
// build the expected text again instead of storing it. Fields not set here keep the defaults of
// UpdateRecord.
UpdateRecord Record(const std::string& serial, const std::string& result = "done") {
  UpdateRecord record;
  record.start = "2026-12-16T20:00:00Z";
  record.end = "2026-12-16T20:03:00Z";
  record.toolVersion = "1.0.0";
  record.imageVersion = 112;
  record.imageBuild = 228;
  record.serialNumber = serial;
  record.product = "Orla Tessa";
  record.result = result;
  return record;
}

TEST(UpdateJournal, WritesTheRecordAsOneLineOfJson) {
  UpdateRecord record = Record("A1");
  record.imageSha256 = "798e";
  record.modeBefore = "os";
  record.osVersionBefore = 110;
  record.osBuildBefore = 7;
  record.packetSize = 512;
  record.phasesMs = {{"erase", 1500}, {"send", 20000}};
  record.failedIn = "";
  record.notes = {"no sleep lock"};
  // Key order is part of the expectation. The version and build after the update and the USB speed
  // were not set, and they are written as null instead of being left out; the empty failure texts
  // stay as empty strings.
  EXPECT_EQ(CUpdateJournal::ToJsonLine(record),
            "{\"start\":\"2026-12-16T20:00:00Z\",\"end\":\"2026-12-16T20:03:00Z\",\"tool\":\"1.0.0\","
            "\"imageVersion\":112,\"imageBuild\":228,\"imageSha256\":\"798e\",\"product\":\"Orla Tessa\","
            "\"serial\":\"A1\",\"modeBefore\":\"os\",\"osVersionBefore\":110,\"osBuildBefore\":7,"
            "\"osVersionAfter\":null,\"osBuildAfter\":null,\"packetSize\":512,\"usbSpeed\":null,"
            "\"phasesMs\":{\"erase\":1500,\"send\":20000},\"result\":\"done\",\"failure\":\"\",\"failedIn\":\"\","
            "\"notes\":[\"no sleep lock\"]}");
}

// Whatever the instrument reports stays inside its string, and the line reads back the same.
TEST(UpdateJournal, EscapesTheInstrumentsStrings) {
  // readBack differs from raw in the last case alone: FF never occurs in UTF-8 and C3 lacks its
  // second byte, so each turns into U+FFFD, which reads back as EF BF BD. The case with a NUL
  // gives its length of 8, since a string built from the bare literal would end at the NUL.
  const struct {
    std::string raw;
    std::string escaped;
    std::string readBack;
  } cases[] = {
      {"a\"b", "a\\\"b", "a\"b"},
      {"back\\slash", "back\\\\slash", "back\\slash"},
      {"two\nlines\r\t", "two\\nlines\\r\\t", "two\nlines\r\t"},
      {std::string("nul\0bel\x07", 8), "nul\\u0000bel\\u0007", std::string("nul\0bel\x07", 8)},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"},
      {"bad\xFF\xC3", "bad\\ufffd\\ufffd", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonEscape(c.raw), c.escaped);
    UpdateRecord record = Record(c.raw);
    record.product = c.raw;
    const std::string line = CUpdateJournal::ToJsonLine(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = CUpdateJournal::FromJsonLine(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(back->serialNumber, c.readBack);
    EXPECT_EQ(back->product, c.readBack);
  }
}

TEST(UpdateJournal, FormatsTimesInUtc) {
  EXPECT_EQ(CUpdateJournal::FormatUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(CUpdateJournal::FormatUtc(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(CUpdateJournal::FormatUtc(1797453599), "2026-12-16T20:39:59Z");
}

TEST(UpdateJournal, AppendsAndReadsRecordsInOrder) {
  TempFolder folder;
  CUpdateJournal journal((folder.path / "state" / "orla-tessa-update").u8string());
  // The test has not made the folders of this path, so the first Append has to create them.
  ASSERT_TRUE(journal.Append(Record("A1")));
  ASSERT_TRUE(journal.Append(Record("A2", "failed")));
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].serialNumber, "A1");
  EXPECT_EQ(records[1].result, "failed");
  const std::string text = FileText(folder.path / "state" / "orla-tessa-update" / "journal.jsonl");
  EXPECT_EQ(text, CUpdateJournal::ToJsonLine(Record("A1")) + "\n" + CUpdateJournal::ToJsonLine(Record("A2", "failed")) +
                      "\n");
}

// A crash or a full disk left half a record at the end: it is skipped, and the next record
// starts on a line of its own.
TEST(UpdateJournal, SkipsADamagedLastLineAndWritesAfterIt) {
  TempFolder folder;
  CUpdateJournal journal(folder.path.u8string());
  ASSERT_TRUE(journal.Append(Record("A1")));
  const std::string whole = CUpdateJournal::ToJsonLine(Record("A2"));
  {
    std::ofstream out(folder.path / "journal.jsonl", std::ios::binary | std::ios::app);
    out << whole.substr(0, whole.size() / 2);
  }
  EXPECT_EQ(journal.Read().size(), 1u);
  // The file now ends in the middle of a line. Without a line break put in first, A3 would be
  // glued to the half of A2 and be skipped along with it.
  ASSERT_TRUE(journal.Append(Record("A3")));
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].serialNumber, "A1");
  EXPECT_EQ(records[1].serialNumber, "A3");
}

TEST(UpdateJournal, SkipsLinesThatAreNotRecords) {
  for (const std::string line :
       {"", "{}", "{\"start\":\"x\"}", "not json", "{\"start\":\"x\",\"result\":\"done\"} trailing",
        "{\"start\":\"x\",\"result\":\"done\",\"serial\":\"\\u12\"}"})
    EXPECT_FALSE(CUpdateJournal::FromJsonLine(line).has_value()) << line;
}

// The oldest records go first; the newest always stays.
TEST(UpdateJournal, KeepsBelowItsLimit) {
  TempFolder folder;
  // Room for exactly four lines, each counted with its line feed. This works because the serial
  // numbers S10 to S29 have the same length, and so do their lines; counting from 0 would give
  // shorter ones.
  const size_t limit = 4 * (CUpdateJournal::ToJsonLine(Record("S10")).size() + 1);
  CUpdateJournal journal(folder.path.u8string(), limit);
  for (int i = 10; i < 30; ++i) {
    ASSERT_TRUE(journal.Append(Record("S" + std::to_string(i))));
    EXPECT_LE(fs::file_size(folder.path / "journal.jsonl"), limit);
  }
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(records[i].serialNumber, "S" + std::to_string(26 + i));
  EXPECT_FALSE(fs::exists(folder.path / "journal.jsonl.new"));
}

// A folder that cannot be written is said once; the next record that can be written says so too.
TEST(UpdateJournal, AnUnwritableFolderIsSaidOnceAndNotedLater) {
  TempFolder folder;
  fs::create_directories(folder.path);
  // A file where the folder should be stops even a privileged user.
  const fs::path blocked = folder.path / "blocked";
  std::ofstream(blocked) << "x";
  CUpdateJournal journal((blocked / "orla-tessa-update").u8string());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(journal.Append(Record("A1")));
  EXPECT_FALSE(journal.Append(Record("A2")));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the update journal cannot be written in " + (blocked / "orla-tessa-update").u8string()),
            std::string::npos)
      << said;
  // Two appends failed but stderr got a single line feed, so the second one stayed quiet.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "said more than once: " << said;

  fs::remove(blocked);
  ASSERT_TRUE(journal.Append(Record("A3")));
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].notes.size(), 1u);
  EXPECT_EQ(records[0].notes[0].rfind("An earlier record could not be written: ", 0), 0u);
  // Said once in the record: the one after is plain again.
  ASSERT_TRUE(journal.Append(Record("A4")));
  EXPECT_TRUE(journal.Read().back().notes.empty());
}

TEST(UpdateJournal, UsualPhaseTimeIsTheMedianOfTheInstrumentsFinishedUpdates) {
  TempFolder folder;
  CUpdateJournal journal(folder.path.u8string());
  EXPECT_FALSE(journal.UsualPhaseMs("A1", "erase").has_value());
  // For A1 the finished updates give 3000, 1000 and 2000; sorted, the middle one is 2000. The
  // failed run with 90000 and the 50000 of B2 must not enter into it.
  const struct {
    const char* serial;
    const char* result;
    uint64_t eraseMs;
  } updates[] = {
      {"A1", "done", 3000}, {"A1", "failed", 90000}, {"B2", "done", 50000}, {"A1", "done", 1000}, {"A1", "done", 2000}};
  for (const auto& u : updates) {
    UpdateRecord record = Record(u.serial, u.result);
    record.phasesMs = {{"erase", u.eraseMs}};
    ASSERT_TRUE(journal.Append(record));
  }
  EXPECT_EQ(journal.UsualPhaseMs("A1", "erase"), 2000u);
  EXPECT_EQ(journal.UsualPhaseMs("B2", "erase"), 50000u);
  EXPECT_FALSE(journal.UsualPhaseMs("A1", "restart").has_value());
}

} // namespace

namespace {

// The reports of failed updates: named so that no serial number can lead them out of their folder,
// found again by serial number, the newest first, and only the newest kept.
TEST(UpdateJournalReports, KeepsTheNewestAndFindsEachInstrumentsLast) {
  TempFolder folder;
  CUpdateJournal journal(folder.path.u8string());
  const std::string hostile = "../../x\n\x1b[31m";
  std::string firstPath;
  // Makes two reports more than are kept, with n as the minute, so a later n is also a later end.
  // Even n belong to OT-1 and odd n to the hostile serial number; the last, 21, is an odd one.
  for (size_t n = 0; n < CUpdateJournal::kReportsKept + 2; ++n) {
    const std::string serial = n % 2 == 0 ? "OT-1" : hostile;
    char end[32];
    std::snprintf(end, sizeof end, "2026-12-16T20:%02u:00Z", static_cast<unsigned>(n));
    const std::string path = journal.SaveReport(serial, end, "report " + std::to_string(n));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), folder.path / CUpdateJournal::kReportFolder);
    if (n == 0)
      firstPath = path;
  }
  // Two within the same second are both kept, the later found.
  const std::string again = journal.SaveReport("OT-1", "2026-12-16T20:21:00Z", "report 21 again");
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder.path / CUpdateJournal::kReportFolder))
    kept.push_back(entry.path());
  // With the one saved again after the loop, 23 reports were made and 20 remain, so the first
  // three are gone.
  EXPECT_EQ(kept.size(), CUpdateJournal::kReportsKept);
  EXPECT_FALSE(fs::exists(firstPath));
  EXPECT_EQ(journal.LatestReport("OT-1"), again);
  EXPECT_EQ(FileText(*journal.LatestReport("OT-1")), "report 21 again");
  ASSERT_TRUE(journal.LatestReport(hostile).has_value());
  EXPECT_EQ(FileText(*journal.LatestReport(hostile)), "report 21");
  EXPECT_FALSE(journal.LatestReport("OT-2").has_value());
}

} // namespace
