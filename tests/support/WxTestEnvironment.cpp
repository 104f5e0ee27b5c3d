#include "tests/support/WxTestEnvironment.h"

#include "app/CImageTransferApp.h"
#include "tests/support/CTempBusRoot.h"

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace wxtest {

namespace {

std::vector<std::string> g_errors;

class TestLog : public wxLog {
protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
    if (level <= wxLOG_Warning)
      g_errors.push_back(text.ToStdString());
  }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.c_str().AsChar(), line) << "wxWidgets assertion in " << func << ": " << cond << " " << msg;
}

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    // Every window opens the USB manager: on a bus of this program's own, made before the
    // toolkit starts any thread. Tests that plug devices in make a root of their own.
    m_bus = std::make_unique<TestSupport::CTempBusRoot>();
    // The window's accessibility is tested by reading it as a screen reader does (window_test.py).
    // Here GTK would otherwise start a session bus of its own (dbus-x11) for its accessibility
    // bridge, whose libraries race where ThreadSanitizer cannot see their locks.
    setenv("NO_AT_BRIDGE", "1", 0);
    wxApp::SetInstance(new CImageTransferApp);
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under Xvfb (source scripts/xvfb.sh)";
    delete wxLog::SetActiveTarget(new TestLog);
    wxSetAssertHandler(FailOnAssert);
    Dialogs().Register();
    // An active loop lets wxtest::PumpUntil wait for the toolkit's timers and wake-ups.
    m_loop = std::make_unique<wxEventLoop>();
    wxEventLoopBase::SetActive(m_loop.get());
  }

  void TearDown() override {
    ProcessPending();
    Dialogs().Unregister();
    wxEventLoopBase::SetActive(nullptr);
    m_loop.reset();
    wxEntryCleanup();
    m_bus.reset();
  }

private:
  std::unique_ptr<TestSupport::CTempBusRoot> m_bus;
  std::unique_ptr<wxEventLoop> m_loop;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

int DialogHook::Enter(wxDialog* dialog) {
  auto* box = dynamic_cast<wxMessageDialog*>(dialog);
  if (answer == 0 || box == nullptr) {
    ADD_FAILURE() << "unexpected dialog: " << dialog->GetTitle();
    return wxID_CANCEL;
  }
  shown.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
  return answer;
}

DialogHook& Dialogs() {
  static DialogHook hook;
  return hook;
}

std::vector<std::string> TakeLoggedErrors() {
  wxLog::FlushActive();
  std::vector<std::string> errors;
  errors.swap(g_errors);
  return errors;
}

void ProcessPending() {
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

namespace {

// Pictures only: the display server is given a moment to draw before it is read back.
void LetTheWindowDraw(wxWindow& window) {
  window.Raise();
  window.Refresh();
  window.Update();
  for (int i = 0; i < 20; ++i) {
    ProcessPending();
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
}

std::string Geometry(const wxRect& area) {
  return std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
         std::to_string(area.y);
}

} // namespace

bool SaveWindowPicture(wxWindow& window, const std::string& name) {
  const char* dir = std::getenv("MORVIK_SCREENSHOT_DIR");
  if (dir == nullptr)
    return true;
  LetTheWindowDraw(window);
  const wxRect inside(window.ClientToScreen(wxPoint(0, 0)), window.GetClientSize());
  const std::string command = "import -window root -crop " + Geometry(inside) + " '" + dir + "/" + name + ".png'";
  return std::system(command.c_str()) == 0;
}

wxImage ScreenPicture(wxWindow& window, const wxRect& area) {
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNM) == nullptr)
    wxImage::AddHandler(new wxPNMHandler);
  const std::string path = wxFileName::CreateTempFileName("screen").ToStdString();
  const std::string command = "import -window root -crop " + Geometry(area) + " -depth 8 ppm:'" + path + "'";
  wxImage image;
  // A window that the display server has not yet mapped leaves the screen's black there.
  for (int attempt = 0; attempt < 50; ++attempt) {
    LetTheWindowDraw(window);
    if (std::system(command.c_str()) != 0 || !image.LoadFile(path, wxBITMAP_TYPE_PNM))
      break;
    const unsigned char* rgb = image.GetData();
    if (std::any_of(rgb, rgb + 3 * image.GetWidth() * image.GetHeight(), [](unsigned char c) { return c != 0; }))
      break;
  }
  wxRemoveFile(path);
  return image;
}

} // namespace wxtest
