#include "tests/support/WxTestEnvironment.h"

#include "app/CImageTransferApp.h"
#include "app/CImageTransferFrame.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <stdexcept>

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
