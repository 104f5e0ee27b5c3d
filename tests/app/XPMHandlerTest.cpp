#include "tests/support/WxTestEnvironment.h"

#include "app/CXPMHandler.h"
#include "app/LayoutResources.h"

#include <wx/mstream.h>
#include <wx/xpmdecod.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

wxImage Read(const std::string& text, bool& ok) {
  wxMemoryInputStream stream(text.data(), text.size());
  wxImage image;
  CXPMHandler handler;
  ok = handler.LoadFile(&image, stream, false);
  return image;
}

TEST(CXPMHandler, ReplacesTheToolkitsReader) {
  CXPMHandler::Install();
  CXPMHandler::Install();
  EXPECT_NE(dynamic_cast<CXPMHandler*>(wxImage::FindHandler(wxBITMAP_TYPE_XPM)), nullptr);
  int xpmHandlers = 0;
  for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node; node = node->GetNext())
    xpmHandlers += static_cast<wxImageHandler*>(node->GetData())->GetType() == wxBITMAP_TYPE_XPM;
  EXPECT_EQ(xpmHandlers, 1);
}

TEST(CXPMHandler, ReadsTheLogo) {
  bool ok = false;
  const wxImage logo = Read(std::string(reinterpret_cast<const char*>(kLogoXpm), kLogoXpm_size), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(logo.GetSize(), wxSize(274, 85));
}

// What the toolkit's decoder makes of the same strings, the image the reader must give.
wxImage ToolkitRead(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
    const size_t close = text.find('"', open + 1);
    lines.push_back(text.substr(open + 1, close - open - 1));
    open = close;
  }
  std::vector<const char*> data;
  for (const std::string& line : lines)
    data.push_back(line.c_str());
  data.push_back(nullptr);
  return wxXPMDecoder().ReadData(data.data());
}

// The logos are read without the toolkit's decoder; both give the same image, pixel for pixel, and
// so do the kinds left to the toolkit (a colour name, a transparent colour, a longer key, a pixel
// of no colour).
TEST(CXPMHandler, GivesTheToolkitsImage) {
  const std::string cases[] = {
      std::string(reinterpret_cast<const char*>(kLogoXpm), kLogoXpm_size),
      std::string(reinterpret_cast<const char*>(kLogo2xXpm), kLogo2xXpm_size),
      R"("3 2 3 1", "a c #FF0000", "b c #00ff7F", "c m #000000 c #123456", "abc", "cba")",
      R"("2 1 2 1", "a c red", "b c #0000FF", "ab")",
      R"("2 1 2 1", "a c None", "b c #0000FF", "ab")",
      R"("2 1 2 3", "aaa c #FF0000", "bbb c #0000FF", "aaabbb")",
      R"("2 1 1 1", "a c #FF0000", "ab")",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    bool ok = false;
    const wxImage read = Read(text, ok);
    const wxImage expected = ToolkitRead(text);
    wxtest::TakeLoggedErrors();
    ASSERT_EQ(ok, expected.IsOk());
    if (!ok)
      continue;
    ASSERT_EQ(read.GetSize(), expected.GetSize());
    EXPECT_EQ(std::memcmp(read.GetData(), expected.GetData(), size_t(read.GetWidth()) * read.GetHeight() * 3), 0);
    EXPECT_EQ(read.HasMask(), expected.HasMask());
    EXPECT_EQ(read.HasAlpha(), expected.HasAlpha());
  }
}

TEST(CXPMHandler, SkipsCommentsAndReadsEscapes) {
  bool ok = false;
  const wxImage image = Read("/* XPM */\nstatic const char* x[] = {\n/* size */ \"2 1 2 1\",\n"
                             "// colours\n\"a c #FF0000\", \"\\\" c #0000FF\",\n\"a\\\"\"};\n",
                             ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(image.GetRed(0, 0), 0xFF);
  EXPECT_EQ(image.GetBlue(1, 0), 0xFF);
}

// Whatever the text holds, the reader refuses short data rather than letting the decoder read past it.
TEST(CXPMHandler, RefusesIncompleteData) {
  const char* const cases[] = {
      "",
      "/* XPM */",
      "/* XPM */ \"2 2 1 1\", \"a c #FF0000\", \"aa\"",                  // a row missing
      "/* XPM */ \"2 1 1 1\", \"a c #FF0000\", \"a\"",                   // a row too short
      "/* XPM */ \"2 1 2 1\", \"a c #FF0000\", \"aa\"",                  // a colour missing
      "/* XPM */ \"2 1 2 1\", \"a c #FF0000\", \"a c #00FF00\", \"aa\"", // a key given twice
      "/* XPM */ \"x y z w\", \"a c #FF0000\", \"aa\"",                  // no numbers
      "/* XPM */ \"-2 1 1 1\", \"a c #FF0000\", \"aa\"",                 // negative size
      "/* XPM */ \"2 1 1 1\", \"a c #FF0000\", \"aa",                    // unterminated string
      "/* XPM */ /* \"2 1 1 1\", \"a c #FF0000\", \"aa\"",               // unterminated comment
  };
  for (const char* text : cases) {
    bool ok = true;
    Read(text, ok);
    EXPECT_FALSE(ok) << text;
  }
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

} // namespace
