#pragma once
#include <wx/panel.h>

// The panel class the layout names as the subclass of "ID_PANEL"; the layout loader creates it by
// that name, hence the dynamic class.
class myXRCPanel : public wxPanel {
public:
  myXRCPanel() = default;

private:
  wxDECLARE_DYNAMIC_CLASS(myXRCPanel);
  wxDECLARE_EVENT_TABLE();
};
