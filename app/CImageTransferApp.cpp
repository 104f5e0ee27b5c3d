#include "app/CImageTransferApp.h"

#include "app/CImageTransferFrame.h"
#include "app/Translations.h"
#include "image/ModelName.h"
#include "image/Translation.h"
#include "platform/RunningMark.h"

#include <wx/msgdlg.h>

#include <exception>

wxIMPLEMENT_CLASS(CImageTransferApp, wxApp);

bool CImageTransferApp::OnInit() {
  // The program has no options of its own; whatever the command line held, it starts.
  (void)wxApp::OnInit();
  // The installer and uninstaller wait for this mark to go before they touch the program's files.
  Platform::MarkProgramRunning();
  SetVendorName("Morvik");
  SetAppName(wxString::Format("%s OS Update", kModelName));
  Translations::Install();
  const wxString title = wxString::FromUTF8(TrFormat("%s OS Update", kModelName));
  m_frame = new CImageTransferFrame(title, wxDefaultPosition, wxDefaultSize);
  m_frame->Show(true);
  return true;
}

int CImageTransferApp::OnExit() { return wxApp::OnExit(); }

namespace {

// The text of the exception being handled.
wxString CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return wxString::FromUTF8(error.what());
  } catch (...) {
    return "unknown exception";
  }
}

// The main window, unless it is already on its way out.
CImageTransferFrame* LiveFrame() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* frame = wxDynamicCast(window, CImageTransferFrame);
    if (frame != nullptr && !frame->IsBeingDeleted())
      return frame;
  }
  return nullptr;
}

} // namespace

bool CImageTransferApp::OnExceptionInMainLoop() {
  const wxString text = wxString::Format(wxString::FromUTF8(Tr("ERROR: Internal error: %s")), CurrentExceptionText());
  CImageTransferFrame* frame = LiveFrame();
  if (frame == nullptr) {
    Translations::AddToolkitCatalog();
    wxMessageBox(text, GetAppName(), wxOK | wxICON_ERROR);
    return false;
  }
  frame->ShowMessage(text.utf8_string());
  frame->EnableUpdate(false);
  return true;
}

void CImageTransferApp::ProcessPendingEvents() {
  // The event that threw has left the queue; the others still wait in it.
  for (;;) {
    try {
      wxApp::ProcessPendingEvents();
      return;
    } catch (...) {
      if (!OnExceptionInMainLoop()) {
        ExitMainLoop();
        return;
      }
    }
  }
}
