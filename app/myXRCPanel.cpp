/*
 * Gives wxWidgets the class information to create myXRCPanel by name.
 */
#include "app/myXRCPanel.h"

#include <wx/link.h>

wxFORCE_LINK_THIS_MODULE(myXRCPanel)

    wxIMPLEMENT_DYNAMIC_CLASS(myXRCPanel, wxPanel);

wxBEGIN_EVENT_TABLE(myXRCPanel, wxPanel) wxEND_EVENT_TABLE()
