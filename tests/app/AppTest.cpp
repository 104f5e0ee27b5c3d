#include "tests/support/WxTestEnvironment.h"

#include "app/CImageTransferApp.h"
#include "app/CImageTransferFrame.h"
#include "app/Translations.h"
#include "image/Translation.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

TEST(App, StartUpNamesTheProgramAndOpensItsWindow) {
  auto* app = wxDynamicCast(wxTheApp, CImageTransferApp);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->OnInit());
  EXPECT_EQ(app->GetVendorName(), "Morvik");
  EXPECT_EQ(app->GetAppName(), "Orla Tessa OS Update");
  wxWeakRef<CImageTransferFrame> frame = app->GetFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetTitle(), "Orla Tessa OS Update");
  EXPECT_TRUE(frame->IsShown());
  EXPECT_FALSE(frame->IsModal());
  EXPECT_EQ(frame->GetWindowStyle() & (wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX), 0);
  EXPECT_EQ(frame->GetParent(), nullptr);

  frame->Close();
  wxtest::ProcessPending();
  EXPECT_FALSE(frame);
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

// An exception escaping a handler, whether the toolkit calls it for a window's own event or for a
// queued one from its running loop, ends up on the status line; the window stays and works on.
TEST(App, AnExceptionFromAnEventHandlerIsShownAndTheProgramGoesOn) {
  auto* app = wxDynamicCast(wxTheApp, CImageTransferApp);
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->OnInit());
  wxWeakRef<CImageTransferFrame> frame = app->GetFrame();
  ASSERT_TRUE(frame);
  auto* status = wxDynamicCast(frame->FindWindow(XRCID("ID_STATIC_TEXT")), wxStaticText);
  auto* update = wxDynamicCast(frame->FindWindow(XRCID("ID_UPDATE_BUTTON")), wxButton);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(update, nullptr);
  // As a user reads it: the line breaks of a wrapped text read as the spaces they replaced.
  const auto shown = [status] {
    wxString label = status->GetLabel();
    label.Replace("\n", " ");
    return label;
  };
  const int broken = wxWindow::NewControlId();
  frame->Bind(
      wxEVT_BUTTON, [](wxCommandEvent&) { throw std::runtime_error("broken handler"); }, broken);

  update->Enable();
  wxCommandEvent click(wxEVT_BUTTON, broken);
  click.SetEventObject(frame);
  EXPECT_NO_THROW(frame->HandleWindowEvent(click));
  EXPECT_EQ(shown(), "ERROR: Internal error: broken handler");
  EXPECT_FALSE(update->IsEnabled());

  frame->ShowStatus("before");
  frame->GetEventHandler()->QueueEvent(click.Clone());
  wxEventLoop loop;
  app->CallAfter([&loop] { loop.Exit(); });
  loop.Run();
  EXPECT_EQ(shown(), "ERROR: Internal error: broken handler");
  ASSERT_TRUE(frame);
  frame->ShowStatus("still working");
  EXPECT_EQ(shown(), "still working");

  frame->Close();
  wxtest::ProcessPending();
  EXPECT_FALSE(frame);
  EXPECT_TRUE(wxtest::TakeLoggedErrors().empty());
}

} // namespace

// The window's language is the one the system asks for, as gettext reads the environment: the
// LANGUAGE list first, then LC_ALL, LC_MESSAGES and LANG, each also without its territory; English
// when no catalog matches.
TEST(App, TheCatalogIsTheOneTheSystemAsksFor) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* update; // the Update button's text
  };
  const Case cases[] = {
      {"", "", "fr_FR.UTF-8", "Mettre à jour"},
      {"", "", "de_AT.UTF-8@euro", "Aktualisieren"},
      {"", "it_IT.UTF-8", "fr_FR.UTF-8", "Aggiorna"},
      {"nl:es:de", "", "de_DE.UTF-8", "Actualizar"},
      {"", "", "nl_NL.UTF-8", "Update"},
      {"", "", "C.UTF-8", "Update"},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[4];
  bool had[4];
  for (int i = 0; i < 4; ++i) {
    const char* value = std::getenv(names[i]);
    had[i] = value != nullptr;
    saved[i] = had[i] ? value : "";
  }
  for (const Case& c : cases) {
    setenv("LANGUAGE", c.language, 1);
    setenv("LC_ALL", c.lcAll, 1);
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    Translations::Install(MORVIK_CATALOG_DIR);
    EXPECT_EQ(Tr("Update"), c.update) << c.language << " / " << c.lcAll << " / " << c.lang;
    Translations::Uninstall();
  }
  for (int i = 0; i < 4; ++i) {
    if (had[i])
      setenv(names[i], saved[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}
