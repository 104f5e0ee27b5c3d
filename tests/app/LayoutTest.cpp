/*
 * Checks the window's layout and logo, both through a real CImageTransferFrame and directly in the
 * embedded bytes. The window tests build a frame without showing it, look controls up by their XRC
 * ids, then destroy it and run pending events. The other tests read the registered memory files
 * and the logo's XPM text. Those that touch wxWidgets end by requiring an empty error log, so a
 * problem that was only logged still fails them.
 */
#include "tests/support/WxTestEnvironment.h"

#include "app/CImageTransferFrame.h"
#include "app/LayoutResources.h"
#include "app/myXRCPanel.h"

#include <wx/filesys.h>
#include <wx/statbmp.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The logo must be there on every start: the toolkit's own XPM stream reader loses it on about
// half of all starts on some machines. A hundred windows, each loading the layout afresh.
TEST(Layout, LogoLoadsEveryTime) {
  for (int start = 0; start < 100; ++start) {
    auto* frame = new CImageTransferFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize);
    auto* logo = wxDynamicCast(frame->FindWindow(XRCID("ID_LOGO")), wxStaticBitmap);
    ASSERT_NE(logo, nullptr) << "start " << start;
    const wxBitmap bitmap = logo->GetBitmap();
    ASSERT_TRUE(bitmap.IsOk()) << "start " << start;
    ASSERT_EQ(bitmap.GetSize(), wxSize(274, 85)) << "start " << start;
    const wxImage image = bitmap.ConvertToImage();
    // The background is the panel's colour; the wordmark's first letter is light ink.
    EXPECT_EQ(wxColour(image.GetRed(0, 0), image.GetGreen(0, 0), image.GetBlue(0, 0)), wxColour(0xB3, 0x15, 0x15));
    // The panel's red has a green value of 0x15, or 21, so a value above 200 proves that ink was
    // drawn here.
    EXPECT_GT(image.GetGreen(82, 35), 200) << "start " << start;
    frame->Destroy();
    // Destroy() only schedules a top-level window for deletion; this lets it happen before the
    // next window opens.
    wxtest::ProcessPending();
  }
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

TEST(Layout, PanelAndControlsAreFound) {
  auto* frame = new CImageTransferFrame("Orla Tessa OS Update", wxDefaultPosition, wxDefaultSize);
  wxWindow* panel = frame->FindWindow(XRCID("ID_PANEL"));
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(wxDynamicCast(panel, myXRCPanel), nullptr);
  EXPECT_EQ(panel->GetBackgroundColour(), wxColour(0xB3, 0x15, 0x15));
  // Searched from the panel, not the frame, so each control must be a descendant of the panel.
  for (const char* name : {"ID_OS_STATIC_TEXT", "ID_STATIC_TEXT", "ID_UPDATE_BUTTON", "ID_PROGRESS_BAR"})
    EXPECT_NE(panel->FindWindow(XRCID(name)), nullptr) << name;
  // The window shows the panel and nothing else.
  EXPECT_EQ(frame->GetClientSize(), wxSize(400, 170));
  frame->Destroy();
  wxtest::ProcessPending();
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

TEST(Layout, RegistrationLeavesNoProbeFileAndCanBeRepeated) {
  RegisterLayoutResources();
  // wxWidgets logs an error when a memory file is added under a name already taken, which the log
  // check at the end would catch.
  RegisterLayoutResources();
  wxFileSystem fs;
  EXPECT_EQ(std::unique_ptr<wxFSFile>(fs.OpenFile("memory:XRC_resource/dummy_file")), nullptr);
  std::unique_ptr<wxFSFile> logo(fs.OpenFile("memory:XRC_resource/xrc_panel$logo.xpm"));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->GetStream()->GetSize(), kLogoXpm_size);
  std::unique_ptr<wxFSFile> layout(fs.OpenFile("memory:XRC_resource/xrc_panel$._organ_gui.xrc"));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->GetStream()->GetSize(), kLayoutXrcSize);
  // The size must count the text alone, without a string literal's closing zero.
  EXPECT_NE(kLayoutXrc[kLayoutXrcSize - 1], '\0');
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

TEST(Layout, LogoIsAnXpmWhoseFirstColourIsThePanels) {
  const std::string text(reinterpret_cast<const char*>(kLogoXpm), kLogoXpm_size);
  EXPECT_EQ(text.rfind("/* XPM */", 0), 0u);
  const size_t header = text.find('"');
  EXPECT_EQ(text.compare(header, 10, "\"274 85 25"), 0);
  // The inner find reaches the quote closing the header string, the outer one the quote opening
  // the first colour. Adding 3 skips that quote and a two-character pixel key.
  const size_t firstColour = text.find('"', text.find('"', header + 1) + 1);
  EXPECT_EQ(text.compare(firstColour + 3, 10, " c #B31515"), 0);
}

} // namespace
