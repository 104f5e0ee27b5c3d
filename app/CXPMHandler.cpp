#include "app/CXPMHandler.h"

#include <wx/log.h>
#include <wx/stream.h>
#include <wx/xpmdecod.h>

#include <cstdio>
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
// it does before handing it over.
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
  for (long i = 1; i <= colours; ++i) {
    if (lines[i].size() < size_t(charsPerPixel))
      return false;
  }
  for (long y = 0; y < height; ++y) {
    if (lines[1 + colours + y].size() < size_t(width * charsPerPixel))
      return false;
  }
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
