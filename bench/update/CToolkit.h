#pragma once
// The toolkit for a benchmark's window, with an event loop the update runs in.

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <memory>

namespace Bench {

class CToolkit {
public:
  bool Start(int& argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
      return false;
    m_started = true;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    m_loop = std::make_unique<wxEventLoop>();
    wxEventLoopBase::SetActive(m_loop.get());
    return true;
  }
  ~CToolkit() {
    if (!m_started)
      return;
    wxEventLoopBase::SetActive(nullptr);
    m_loop.reset();
    wxEntryCleanup();
  }

private:
  bool m_started = false;
  std::unique_ptr<wxEventLoop> m_loop;
};

} // namespace Bench
