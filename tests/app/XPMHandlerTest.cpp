#include "tests/support/WxTestEnvironment.h"

#include "app/CXPMHandler.h"
#include "app/LayoutResources.h"

#include <wx/mstream.h>

#include <gtest/gtest.h>

#include <string>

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
      "/* XPM */ \"2 2 1 1\", \"a c #FF0000\", \"aa\"",    // a row missing
      "/* XPM */ \"2 1 1 1\", \"a c #FF0000\", \"a\"",     // a row too short
      "/* XPM */ \"2 1 2 1\", \"a c #FF0000\", \"aa\"",    // a colour missing
      "/* XPM */ \"x y z w\", \"a c #FF0000\", \"aa\"",    // no numbers
      "/* XPM */ \"-2 1 1 1\", \"a c #FF0000\", \"aa\"",   // negative size
      "/* XPM */ \"2 1 1 1\", \"a c #FF0000\", \"aa",      // unterminated string
      "/* XPM */ /* \"2 1 1 1\", \"a c #FF0000\", \"aa\"", // unterminated comment
  };
  for (const char* text : cases) {
    bool ok = true;
    Read(text, ok);
    EXPECT_FALSE(ok) << text;
  }
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

} // namespace
