// The yardstick for the program's start: a minimal wxWidgets program that shows the same layout
// (with the same logo reader) in a dialog and nothing else, no image check.
#include "app/CXPMHandler.h"
#include "app/LayoutResources.h"

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/wx.h>
#include <wx/xrc/xmlres.h>

class LayoutOnlyApp : public wxApp {
public:
  bool OnInit() override {
    wxXmlResource::Get()->InitAllHandlers();
    CXPMHandler::Install();
    RegisterLayoutResources();
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Layout only");
    dialog->SetFont(wxFont(wxFontInfo(8)));
    wxPanel* panel = wxXmlResource::Get()->LoadPanel(dialog, "ID_PANEL");
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(panel, 1, 0, 0);
    dialog->SetSizer(sizer);
    dialog->SetClientSize(panel->GetSize());
    dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
    dialog->Show();
    return true;
  }
};

wxIMPLEMENT_APP(LayoutOnlyApp);
