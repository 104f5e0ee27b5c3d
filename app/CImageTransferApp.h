#pragma once
#include <wx/app.h>

class CImageTransferFrame;

// The application: names the program and opens its one window.
class CImageTransferApp : public wxApp {
public:
  bool OnInit() override;
  int OnExit() override;
  // Last resort for an exception that escaped an event handler: its text goes to the window's
  // status line with the Update button disabled, since whatever the handler was doing is left
  // half done, and the program goes on so that the text can be read. Without a window to show
  // it in, a message box shows it and the event loop ends.
  bool OnExceptionInMainLoop() override;
  // The toolkit hands only the exceptions of a window's own events to OnExceptionInMainLoop;
  // those of queued events would leave through the native event loop, so they are caught here.
  void ProcessPendingEvents() override;

  CImageTransferFrame* GetFrame() const { return m_frame; }

private:
  // Not owned: the toolkit destroys its top-level windows.
  CImageTransferFrame* m_frame = nullptr;

  wxDECLARE_CLASS(CImageTransferApp);
};
