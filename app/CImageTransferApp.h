#pragma once
#include <wx/app.h>

class CImageTransferFrame;

// The application: names the program and opens its one window.
class CImageTransferApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    CImageTransferFrame* GetFrame() const { return m_frame; }

private:
    // Not owned: the toolkit destroys its top-level windows.
    CImageTransferFrame* m_frame = nullptr;

    wxDECLARE_CLASS(CImageTransferApp);
};
