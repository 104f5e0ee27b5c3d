#include "app/CXPMHandler.h"

#include <wx/log.h>
#include <wx/stream.h>
#include <wx/xpmdecod.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(wxInputStream& stream) {
  std::string text;
  char buffer[8192];
  while (stream.CanRead()) {
    stream.Read(buffer, sizeof buffer);
    const size_t got = stream.LastRead();
    if (got == 0)
      break;
    text.append(buffer, got);
  }
  return text;
}

// The quoted strings of the XPM text, in order, outside /* */ and // comments.
std::vector<std::string> QuotedStrings(const std::string& text) {
  std::vector<std::string> strings;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (text.compare(i, 2, "//") == 0) {
      const size_t end = text.find('\n', i);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (text[i] == '"') {
      std::string s;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
          ++i;
        s += text[i];
      }
      if (i >= text.size())
        break; // an unterminated string is not data
      strings.push_back(std::move(s));
      ++i;
    } else {
      ++i;
    }
  }
  return strings;
}

// The decoder trusts its input to hold as many lines, as long, as the first line says; make sure
// it does, and that no colour key is given twice, before handing it over.
bool IsComplete(const std::vector<std::string>& lines) {
  if (lines.empty())
    return false;
  long width = 0, height = 0, colours = 0, charsPerPixel = 0;
  if (std::sscanf(lines[0].c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &charsPerPixel) != 4)
    return false;
  if (width <= 0 || height <= 0 || colours <= 0 || charsPerPixel <= 0 || charsPerPixel > 4)
    return false;
  if (lines.size() < size_t(1 + colours + height))
    return false;
  // The decoder also asserts on a colour key given twice.
  std::set<std::string> keys;
  for (long i = 1; i <= colours; ++i) {
    if (lines[i].size() < size_t(charsPerPixel) || !keys.insert(lines[i].substr(0, charsPerPixel)).second)
      return false;
  }
  for (long y = 0; y < height; ++y) {
    if (lines[1 + colours + y].size() < size_t(width * charsPerPixel))
      return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The colour a colour line gives for colour screens ("c"), when it is written #RRGGBB.
bool ParseColour(const std::string& line, size_t charsPerPixel, unsigned char rgb[3]) {
  std::istringstream words(line.substr(charsPerPixel));
  std::string key, value;
  while (words >> key >> value) {
    if (key != "c")
      continue;
    if (value.size() != 7 || value[0] != '#')
      return false;
    for (int i = 0; i < 3; ++i) {
      const int high = HexDigit(value[1 + 2 * i]), low = HexDigit(value[2 + 2 * i]);
      if (high < 0 || low < 0)
        return false;
      rgb[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
  }
  return false;
}

// The logos' kind of XPM, one or two characters a pixel and every colour #RRGGBB, read with one
// table lookup a pixel. The toolkit's decoder builds a string and searches a map for every pixel,
// which took a fortieth of the window's start-up for the logo alone. False for anything else
// (colour names, "None", longer keys, a pixel of no colour), which is left to that decoder.
bool ReadPlainColours(const std::vector<std::string>& lines, wxImage& image) {
  long width = 0, height = 0, colours = 0, charsPerPixel = 0;
  std::sscanf(lines[0].c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &charsPerPixel);
  if (charsPerPixel > 2)
    return false;
  const auto key = [charsPerPixel](const char* p) {
    return charsPerPixel == 1 ? static_cast<unsigned char>(p[0])
                              : static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]);
  };
  std::vector<int> colourOfKey(charsPerPixel == 1 ? 0x100 : 0x10000, -1);
  std::vector<unsigned char> palette(static_cast<size_t>(colours) * 3);
  for (long i = 0; i < colours; ++i) {
    const std::string& line = lines[1 + i];
    if (!ParseColour(line, charsPerPixel, &palette[i * 3]))
      return false;
    colourOfKey[key(line.data())] = static_cast<int>(i);
  }
  wxImage read(width, height, false);
  unsigned char* out = read.GetData();
  for (long y = 0; y < height; ++y) {
    const char* row = lines[1 + colours + y].data();
    for (long x = 0; x < width; ++x, row += charsPerPixel, out += 3) {
      const int colour = colourOfKey[key(row)];
      if (colour < 0)
        return false;
      std::memcpy(out, &palette[colour * 3], 3);
    }
  }
  image = read;
  return true;
}

} // namespace

bool CXPMHandler::LoadFile(wxImage* image, wxInputStream& stream, bool verbose, int) {
  const std::vector<std::string> lines = QuotedStrings(ReadAll(stream));
  if (!IsComplete(lines)) {
    if (verbose)
      wxLogError("XPM: incomplete image data.");
    return false;
  }
  if (ReadPlainColours(lines, *image))
    return true;
  std::vector<const char*> data;
  data.reserve(lines.size() + 1);
  for (const std::string& line : lines)
    data.push_back(line.c_str());
  data.push_back(nullptr);

  wxXPMDecoder decoder;
  *image = decoder.ReadData(data.data());
  return image->IsOk();
}

void CXPMHandler::Install() {
  wxImageHandler* current = wxImage::FindHandler(wxBITMAP_TYPE_XPM);
  if (current != nullptr && dynamic_cast<CXPMHandler*>(current) != nullptr)
    return;
  if (current != nullptr)
    wxImage::RemoveHandler(current->GetName());
  wxImage::AddHandler(new CXPMHandler);
}
