// The toolkit for tests of event handlers: a plain application object started once for the test
// program, an active event loop for wxtest::PumpUntil, and a log target and assertion handler
// that turn every toolkit error into a test failure instead of a dialog.

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class FailingLog : public wxLog {
protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
    if (level <= wxLOG_Warning)
      ADD_FAILURE() << "toolkit logged: " << text;
  }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.c_str().AsChar(), line) << "wxWidgets assertion in " << func << ": " << cond << " " << msg;
}

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    // No accessibility bridge: nothing here is read by a screen reader, and its libraries race
    // where ThreadSanitizer cannot see their locks.
    setenv("NO_AT_BRIDGE", "1", 0);
    wxApp::SetInstance(new wxApp);
    static int argc = 1;
    static char name[] = "event_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under Xvfb (source scripts/xvfb.sh)";
    delete wxLog::SetActiveTarget(new FailingLog);
    wxSetAssertHandler(FailOnAssert);
    m_loop = new wxEventLoop;
    wxEventLoopBase::SetActive(m_loop);
  }

  void TearDown() override {
    wxTheApp->ProcessPendingEvents();
    wxEventLoopBase::SetActive(nullptr);
    delete m_loop;
    wxEntryCleanup();
  }

private:
  wxEventLoop* m_loop = nullptr;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace
