#include "app/CImageTransferApp.h"

#include "app/CImageTransferFrame.h"
#include "image/ModelName.h"

wxIMPLEMENT_CLASS(CImageTransferApp, wxApp);

bool CImageTransferApp::OnInit()
{
    // The program has no options of its own; whatever the command line held, it starts.
    (void)wxApp::OnInit();
    SetVendorName("Morvik");
    SetAppName(wxString::Format("%s OS Update", kModelName));
    const wxString title = wxString::Format("%s OS Update", kModelName);
    m_frame = new CImageTransferFrame(title, wxDefaultPosition, wxDefaultSize);
    m_frame->Show(true);
    return true;
}

int CImageTransferApp::OnExit()
{
    return wxApp::OnExit();
}
