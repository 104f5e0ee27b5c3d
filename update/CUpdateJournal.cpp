/*
 * Keeps a journal of updates as a text file with one JSON object per line. Append turns a record
 * into a line and Write puts it at the file's end, or rewrites the file without its oldest lines
 * when the size limit would be passed. Reading goes the other way, line by line, and skips what
 * does not parse, so one damaged line does not cost the others. A failed write is remembered and
 * noted in the next record that gets through.
 */
#include "update/CUpdateJournal.h"

#include "image/JsonText.h"
#include "update/Utf8Path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Adds one code point as one to four bytes, the lead byte telling the length and each later byte
// carrying six bits: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | code >> 18);
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// Writes one object's members in order.
class JsonObject {
public:
  JsonObject& Text(const char* key, const std::string& value) {
    Key(key);
    m_text += '"' + JsonEscape(value) + '"';
    return *this;
  }
  JsonObject& Number(const char* key, uint64_t value) {
    Key(key);
    m_text += std::to_string(value);
    return *this;
  }
  // An unknown version is null.
  JsonObject& Version(const char* key, uint16_t value) {
    Key(key);
    m_text += value == UpdateRecord::kUnknown ? "null" : std::to_string(value);
    return *this;
  }
  // The value goes in unescaped, so the caller must pass finished JSON.
  JsonObject& Raw(const char* key, const std::string& json) {
    Key(key);
    m_text += json;
    return *this;
  }
  std::string Close() const { return m_text + '}'; }

private:
  void Key(const std::string& key) {
    // The text starts as "{", so a length above one means a member is already there and a comma is
    // due.
    m_text += m_text.size() > 1 ? ",\"" : "\"";
    m_text += JsonEscape(key) + "\":";
  }
  std::string m_text = "{";
};

// What the reader takes from a line: a flat object whose values are strings, whole numbers, null,
// booleans, arrays of strings or one level of objects of numbers. Reads only inside the line.
struct JsonValue {
  enum Kind { Null, Text, Number, Bool, TextList, NumberMap } kind = Null;
  std::string text;
  // Also holds a boolean, as 1 or 0.
  uint64_t number = 0;
  std::vector<std::string> list;
  std::vector<std::pair<std::string, uint64_t>> map;
};

// A recursive-descent reader with one cursor, m_at, that its methods move forward. After a failure
// the cursor and the values are left half done, so the caller must drop the whole line. It keeps a
// reference to the line, which must outlive it.
class JsonReader {
public:
  explicit JsonReader(const std::string& line) : m_line(line) {}

  bool ReadObject(std::map<std::string, JsonValue>& members) {
    if (!Take('{'))
      return false;
    if (Take('}'))
      return AtEnd();
    do {
      std::string key;
      JsonValue value;
      if (!ReadString(key) || !Take(':') || !ReadValue(value))
        return false;
      // When a key comes twice, the later value wins.
      members[key] = std::move(value);
    } while (Take(','));
    // Anything but blanks after the closing brace refuses the line, as two records run together
    // would.
    return Take('}') && AtEnd();
  }

private:
  // The first character decides the kind. Negative numbers, and lists or objects nested deeper
  // than the record needs, are refused.
  bool ReadValue(JsonValue& value) {
    Skip();
    if (m_at >= m_line.size())
      return false;
    const char c = m_line[m_at];
    if (c == '"') {
      value.kind = JsonValue::Text;
      return ReadString(value.text);
    }
    if (c >= '0' && c <= '9') {
      value.kind = JsonValue::Number;
      return ReadNumber(value.number);
    }
    if (c == '[') {
      value.kind = JsonValue::TextList;
      ++m_at;
      if (Take(']'))
        return true;
      do {
        std::string item;
        if (!ReadString(item))
          return false;
        value.list.push_back(std::move(item));
      } while (Take(','));
      return Take(']');
    }
    if (c == '{') {
      value.kind = JsonValue::NumberMap;
      ++m_at;
      if (Take('}'))
        return true;
      do {
        std::string key;
        uint64_t number = 0;
        if (!ReadString(key) || !Take(':'))
          return false;
        // ReadNumber does not skip blanks itself, unlike ReadString, which does so through Take.
        Skip();
        if (!ReadNumber(number))
          return false;
        value.map.emplace_back(std::move(key), number);
      } while (Take(','));
      return Take('}');
    }
    for (const char* word : {"null", "true", "false"}) {
      const std::string w(word);
      // The comparison stops at the line's end, so a word cut short does not match.
      if (m_line.compare(m_at, w.size(), w) == 0) {
        m_at += w.size();
        value.kind = w == "null" ? JsonValue::Null : JsonValue::Bool;
        value.number = w == "true";
        return true;
      }
    }
    return false;
  }

  // Stops after 19 digits, since the largest such number still fits in 64 bits. A 20th digit stays
  // unread, and the caller then finds it where a comma or bracket should be and refuses the line.
  // A decimal point ends the same way.
  bool ReadNumber(uint64_t& number) {
    const size_t start = m_at;
    number = 0;
    while (m_at < m_line.size() && m_line[m_at] >= '0' && m_line[m_at] <= '9' && m_at - start < 19)
      number = number * 10 + uint64_t(m_line[m_at++] - '0');
    return m_at > start;
  }

  // Adds to the text it is given, so callers pass an empty string. Bytes from 0x80 up are copied
  // unchanged, which keeps UTF-8 intact.
  bool ReadString(std::string& text) {
    if (!Take('"'))
      return false;
    while (m_at < m_line.size()) {
      const char c = m_line[m_at++];
      if (c == '"')
        return true;
      // Without the cast, those bytes would be negative where char is signed and would be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c != '\\') {
        text += c;
        continue;
      }
      if (m_at >= m_line.size())
        return false;
      const char e = m_line[m_at++];
      switch (e) {
      case '"':
      case '\\':
      case '/':
        text += e;
        break;
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        // All four digits must lie inside the line before any is read.
        if (m_at + 4 > m_line.size())
          return false;
        uint32_t code = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = m_line[m_at++];
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
          if (digit < 0)
            return false;
          // Each digit shifts the earlier ones up by four bits: "00e9" gives 0xE9.
          code = code << 4 | uint32_t(digit);
        }
        // The writer never splits a character into surrogates; a lone one stands for a damaged one.
        AppendUtf8(text, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
        break;
      }
      default:
        return false;
      }
    }
    return false;
  }

  void Skip() {
    // A carriage return counts as a blank, so a line that ends in CR LF still reads to its end.
    while (m_at < m_line.size() && (m_line[m_at] == ' ' || m_line[m_at] == '\t' || m_line[m_at] == '\r'))
      ++m_at;
  }
  // The cursor passes the character only on a match, so a caller can try one character and then
  // another.
  bool Take(char c) {
    Skip();
    if (m_at < m_line.size() && m_line[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Skip();
    return m_at == m_line.size();
  }

  const std::string& m_line;
  size_t m_at = 0;
};

// A missing member and one of another kind both read as empty.
std::string TextOf(const std::map<std::string, JsonValue>& members, const char* key) {
  const auto it = members.find(key);
  return it != members.end() && it->second.kind == JsonValue::Text ? it->second.text : std::string();
}

// Null, a missing member, another kind and a number not below kUnknown all read as kUnknown, which
// matches the null that JsonObject::Version writes.
uint16_t VersionOf(const std::map<std::string, JsonValue>& members, const char* key) {
  const auto it = members.find(key);
  return it != members.end() && it->second.kind == JsonValue::Number && it->second.number < UpdateRecord::kUnknown
             ? static_cast<uint16_t>(it->second.number)
             : UpdateRecord::kUnknown;
}

// Every line of the file that ends in a line break, and a last one that may not.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  // A file that cannot be opened gives no lines, so a journal not yet written reads as empty.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

} // namespace

// Zero stands for a phase that was not recorded; UsualPhaseMs relies on this to pass over it.
uint64_t UpdateRecord::PhaseMs(const std::string& phase) const {
  for (const auto& [name, ms] : phasesMs)
    if (name == phase)
      return ms;
  return 0;
}

CUpdateJournal::CUpdateJournal(std::string folder, size_t limitBytes)
    : m_folder(std::move(folder)), m_limitBytes(limitBytes) {}

std::string CUpdateJournal::GetPath() const { return Utf8Text(Utf8Path(m_folder) / kFileName); }

std::string CUpdateJournal::FormatUtc(int64_t seconds) {
  // Days to a civil date (proleptic Gregorian), without the C library's time zone state.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  // The day was rounded down, so this is never negative: second -1 gives day -1 and second 86399,
  // which is 23:59:59.
  const int64_t secondOfDay = seconds - days * 86400;
  // Counts from 1 March of year 0 instead of 1 January 1970. With years that begin in March the
  // leap day comes last and does not shift the other months.
  days += 719468;
  // The calendar repeats every 400 years, or 146097 days; this too rounds down for days before the
  // start.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. For 29 February 2000, day 11016 since 1970,
  // the shifted count is 730484, the era 4 and the day of the era 146096; that gives year 399 and
  // day 365 of that year.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and each run of five has 153 days. Day 365 gives month 11, then
  // day 365 - 337 + 1 = 29.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year before, so they add one: 399 + 1600 + 1 = 2000.
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
  return text;
}

std::string CUpdateJournal::NowUtc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return FormatUtc(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The members come out in a fixed order and without a line break, which Append adds. A name added
// or changed here must match the one FromJsonLine looks up.
std::string CUpdateJournal::ToJsonLine(const UpdateRecord& record) {
  std::string phases = "{";
  for (const auto& [name, ms] : record.phasesMs)
    phases += (phases.size() > 1 ? ",\"" : "\"") + JsonEscape(name) + "\":" + std::to_string(ms);
  phases += '}';
  std::string notes = "[";
  for (const std::string& note : record.notes)
    notes += (notes.size() > 1 ? ",\"" : "\"") + JsonEscape(note) + '"';
  notes += ']';
  JsonObject object;
  object.Text("start", record.start)
      .Text("end", record.end)
      .Text("tool", record.toolVersion)
      .Version("imageVersion", record.imageVersion)
      .Version("imageBuild", record.imageBuild)
      .Text("imageSha256", record.imageSha256)
      .Text("product", record.product)
      .Text("serial", record.serialNumber)
      .Text("modeBefore", record.modeBefore)
      .Version("osVersionBefore", record.osVersionBefore)
      .Version("osBuildBefore", record.osBuildBefore)
      .Version("osVersionAfter", record.osVersionAfter)
      .Version("osBuildAfter", record.osBuildAfter)
      .Number("packetSize", record.packetSize);
  // An unknown speed is written as null, and TextOf turns that back into the empty string.
  if (record.usbSpeed.empty())
    object.Raw("usbSpeed", "null");
  else
    object.Text("usbSpeed", record.usbSpeed);
  object.Raw("phasesMs", phases).Text("result", record.result).Text("failure", record.failure);
  object.Text("failedIn", record.failedIn).Raw("notes", notes);
  return object.Close();
}

// Only the start and the result are required. Other missing members keep an empty or unknown
// value, and members with unfamiliar names are ignored, so a line with fewer or more members still
// reads.
std::optional<UpdateRecord> CUpdateJournal::FromJsonLine(const std::string& line) {
  std::map<std::string, JsonValue> members;
  if (!JsonReader(line).ReadObject(members))
    return std::nullopt;
  UpdateRecord record;
  record.start = TextOf(members, "start");
  record.result = TextOf(members, "result");
  // A line without these two is not one of ours.
  if (record.start.empty() || record.result.empty())
    return std::nullopt;
  record.end = TextOf(members, "end");
  record.toolVersion = TextOf(members, "tool");
  record.imageVersion = VersionOf(members, "imageVersion");
  record.imageBuild = VersionOf(members, "imageBuild");
  record.imageSha256 = TextOf(members, "imageSha256");
  record.product = TextOf(members, "product");
  record.serialNumber = TextOf(members, "serial");
  record.modeBefore = TextOf(members, "modeBefore");
  record.osVersionBefore = VersionOf(members, "osVersionBefore");
  record.osBuildBefore = VersionOf(members, "osBuildBefore");
  record.osVersionAfter = VersionOf(members, "osVersionAfter");
  record.osBuildAfter = VersionOf(members, "osBuildAfter");
  const auto packet = members.find("packetSize");
  if (packet != members.end() && packet->second.kind == JsonValue::Number)
    record.packetSize = static_cast<uint32_t>(std::min<uint64_t>(packet->second.number, UINT32_MAX));
  record.usbSpeed = TextOf(members, "usbSpeed");
  const auto phases = members.find("phasesMs");
  // The kind needs no check: a value that is not an object of numbers has an empty map. The notes
  // below work the same way with their list.
  if (phases != members.end())
    record.phasesMs = phases->second.map;
  record.failure = TextOf(members, "failure");
  record.failedIn = TextOf(members, "failedIn");
  const auto notes = members.find("notes");
  if (notes != members.end())
    record.notes = notes->second.list;
  return record;
}

// The record is a copy, so the added note does not reach the caller's. The problem is cleared only
// after a write succeeds; after several failures in a row the note names the last one.
bool CUpdateJournal::Append(UpdateRecord record) {
  if (!m_problem.empty())
    record.notes.push_back("An earlier record could not be written: " + m_problem);
  if (!Write(ToJsonLine(record) + '\n'))
    return false;
  m_problem.clear();
  return true;
}

// Each way out with false goes through Complain first, which is how Append learns the reason for
// its next note.
bool CUpdateJournal::Write(const std::string& line) {
  std::error_code error;
  const fs::path folder = Utf8Path(m_folder);
  const fs::path path = folder / kFileName;
  fs::create_directories(folder, error);
  if (error) {
    Complain(error.message());
    return false;
  }
  // A missing file is no error here and counts as size 0.
  const uintmax_t size = fs::exists(path, error) ? fs::file_size(path, error) : 0;
  if (error) {
    Complain(error.message());
    return false;
  }
  std::string prefix;
  if (size + line.size() > m_limitBytes) {
    // The oldest records go first; the rest is written beside the journal and then replaces it
    // in one step, so that a crash leaves either the old file or the new one.
    std::vector<std::string> lines = ReadLines(path);
    // Walks back from the newest line, counting a line break for each. With a limit of 1000, three
    // old lines of 300 bytes and a new one of 300, two old lines stay and the file ends at 900. A
    // new line larger than the limit is still written, alone.
    size_t kept = 0;
    size_t start = lines.size();
    while (start > 0 && kept + lines[start - 1].size() + 1 + line.size() <= m_limitBytes)
      kept += lines[--start].size() + 1;
    const fs::path fresh = folder / (std::string(kFileName) + ".new");
    {
      // The inner block closes this stream before the rename, because Windows does not rename a
      // file that is open this way.
      std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
      // Each kept line gets a line break, also a last one that had none.
      for (size_t i = start; i < lines.size(); ++i)
        out << lines[i] << '\n';
      out << line;
      out.flush();
      if (!out) {
        out.close();
        fs::remove(fresh, error);
        Complain("the journal could not be shortened");
        return false;
      }
    }
    fs::rename(fresh, path, error);
    if (error) {
      Complain(error.message());
      return false;
    }
    return true;
  }
  if (size > 0) {
    // A record cut short by a crash or a full disk ends the file without a line break: this one
    // starts on a line of its own, so that only the damaged line is lost.
    std::ifstream in(path, std::ios::binary);
    // Seeking back from the end needs at least one byte, hence the size check above.
    in.seekg(-1, std::ios::end);
    // If the byte cannot be read, this value stands and no extra line break is added.
    char last = '\n';
    if (in.get(last) && last != '\n')
      prefix = "\n";
  }
  // Appended in one write: the whole line goes to the file's end at once.
  const std::string text = prefix + line;
  std::ofstream out;
  // One byte larger than the text, so the stream can hold all of it until the flush. The buffer is
  // set before the file is opened because the GNU library ignores it afterwards.
  std::vector<char> buffer(text.size() + 1);
  out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.open(path, std::ios::binary | std::ios::app);
  if (!out) {
    Complain(std::error_code(errno, std::generic_category()).message());
    return false;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing here brings a full disk to light while the result can still be reported.
  out.flush();
  if (!out) {
    Complain("writing failed (is the disk full?)");
    return false;
  }
  return true;
}

// The latest problem is always kept for the next record's note, but the message goes to standard
// error once per journal object, so that repeated failures do not flood it.
void CUpdateJournal::Complain(const std::string& problem) {
  m_problem = problem + " (" + m_folder + ")";
  if (m_complained)
    return;
  m_complained = true;
  std::cerr << "orla-tessa-update: the update journal cannot be written in " << m_folder << ": " << problem
            << "; updates go on without it.\n";
}

// Records come oldest first, in file order, which UsualPhaseMs depends on.
std::vector<UpdateRecord> CUpdateJournal::Read() const {
  std::vector<UpdateRecord> records;
  for (const std::string& line : ReadLines(Utf8Path(m_folder) / kFileName)) {
    if (auto record = FromJsonLine(line))
      records.push_back(std::move(*record));
  }
  return records;
}

std::vector<std::string> CUpdateJournal::RecordLines() const {
  std::vector<std::string> lines;
  for (std::string& line : ReadLines(Utf8Path(m_folder) / kFileName)) {
    // Parsing serves only as a test; the line is returned as it stands in the file, including
    // members the reader ignores.
    if (FromJsonLine(line))
      lines.push_back(std::move(line));
  }
  return lines;
}

// Takes the median of up to five recent times, so one odd run does not distort it: 9000, 30000,
// 10000, 11000 and 9500 give 10000. With an even count it is the upper of the middle two, so 9000
// and 12000 give 12000.
std::optional<uint64_t> CUpdateJournal::UsualPhaseMs(const std::string& serialNumber, const std::string& phase) const {
  constexpr size_t kRecent = 5;
  std::vector<uint64_t> times;
  const std::vector<UpdateRecord> records = Read();
  // Goes from the newest record back. Records of other instruments, updates that did not finish
  // and records without this phase do not use up one of the five places.
  for (auto it = records.rbegin(); it != records.rend() && times.size() < kRecent; ++it) {
    if (it->serialNumber != serialNumber || it->result != "done")
      continue;
    if (const uint64_t ms = it->PhaseMs(phase))
      times.push_back(ms);
  }
  if (times.empty())
    return std::nullopt;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}
