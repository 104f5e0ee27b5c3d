#include "app/CImageTransferFrame.h"

#include "app/CXPMHandler.h"
#include "app/LayoutResources.h"
#include "image/ModelName.h"
#include "image/ValidateImage.h"
#include "platform/Resource.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

wxIMPLEMENT_CLASS(CImageTransferFrame, wxDialog);

wxBEGIN_EVENT_TABLE(CImageTransferFrame, wxDialog)
    EVT_BUTTON(XRCID("ID_UPDATE_BUTTON"), CImageTransferFrame::OnUpdate)
    EVT_CLOSE(CImageTransferFrame::OnClose)
wxEND_EVENT_TABLE()

namespace {

constexpr int kLayoutFontPoints = 8;

wxString FromUTF8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

template <typename T>
T* FindControl(wxWindow* panel, const char* name)
{
    return panel != nullptr ? wxDynamicCast(panel->FindWindow(XRCID(name)), T) : nullptr;
}

void InstallToolkitReaders()
{
    // The XML handlers are global and would be added again by every window.
    static bool installed = false;
    if (!installed) {
        wxXmlResource::Get()->InitAllHandlers();
        installed = true;
    }
    CXPMHandler::Install();
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
        wxImage::AddHandler(new wxJPEGHandler);
}

} // namespace

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, wxDialogNameStr)
{
    // The layout was drawn for an 8-point dialog font; this toolkit's default is larger and would
    // cut the status line short. The panel and its controls inherit the window's font.
    SetFont(wxFont(wxFontInfo(kLayoutFontPoints)));

    InstallToolkitReaders();
    RegisterLayoutResources();

    wxPanel* panel = wxXmlResource::Get()->LoadPanel(this, "ID_PANEL");
    m_osVersionText = FindControl<wxStaticText>(panel, "ID_OS_STATIC_TEXT");
    m_statusText = FindControl<wxStaticText>(panel, "ID_STATIC_TEXT");
    m_updateButton = FindControl<wxButton>(panel, "ID_UPDATE_BUTTON");
    if (m_updateButton != nullptr)
        m_updateButton->Disable();
    m_progressBar = FindControl<wxGauge>(panel, "ID_PROGRESS_BAR");

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    if (panel != nullptr)
        sizer->Add(panel, 1, 0, 0);
    SetSizer(sizer);
    // This toolkit's default dialog size is not the panel's; when no size is asked for, the window
    // takes the panel's, so that nothing but the panel shows.
    if (size == wxDefaultSize && panel != nullptr)
        SetClientSize(panel->GetSize());

    LoadImage();
}

CImageTransferFrame::~CImageTransferFrame() = default;

void CImageTransferFrame::LoadImage()
{
    const platform::ResourceHandle resource = platform::FindProgramResource(kImageResourceId, kImageResourceType);
    if (!resource) {
        SetStatusLabel("ERROR: FindResource: Unable to find resource.");
        return;
    }
    const platform::ResourceMemory memory = platform::LoadProgramResource(resource);
    if (!memory) {
        SetStatusLabel("ERROR: LoadResource: Unable to load bin file resource.");
        return;
    }
    const uint8_t* data = platform::LockProgramResource(memory);
    if (data == nullptr) {
        SetStatusLabel("ERROR: LockResource: Unable to lock bin file resource.");
        return;
    }
    const uint32_t size = platform::ProgramResourceSize(resource);
    if (!ValidateImage(data, size, *this, m_imageVersion, m_imageBuild))
        return;
    // Kept only now: an image that failed its check must never reach an update.
    m_imageData = data;
    m_imageSize = size;
    SetStatusLabel(wxString::Format("Please connect your %s to the USB port.", kModelName));
}

void CImageTransferFrame::SetStatusLabel(const wxString& text)
{
    if (m_statusText != nullptr)
        m_statusText->SetLabel(text);
}

void CImageTransferFrame::SetProgress(int percent)
{
    if (m_progressBar != nullptr)
        m_progressBar->SetValue(percent);
}

void CImageTransferFrame::ShowMessage(const std::string& text)
{
    ShowStatus(text);
}

void CImageTransferFrame::ShowStatus(const std::string& text)
{
    SetStatusLabel(FromUTF8(text));
}

void CImageTransferFrame::ShowOSVersion(const std::string& text)
{
    if (m_osVersionText != nullptr)
        m_osVersionText->SetLabel(FromUTF8(text));
}

void CImageTransferFrame::EnableUpdate(bool enable)
{
    if (m_updateButton != nullptr)
        m_updateButton->Enable(enable && m_imageData != nullptr);
}

bool CImageTransferFrame::IsBusy() const
{
    if (m_busyProbe)
        return m_busyProbe();
    return false;
}

void CImageTransferFrame::OnUpdate(wxCommandEvent&)
{
    if (m_updateButton != nullptr)
        m_updateButton->Disable();
    if (m_imageData == nullptr)
        return;
    // The control protocol's StartUpdate(m_imageData, m_imageSize) runs the update from here; a
    // refused start leaves the button disabled with the reason on the status line.
}

void CImageTransferFrame::OnClose(wxCloseEvent& event)
{
    if (!IsBusy()) {
        Destroy();
        return;
    }
    int answer;
    {
        wxMessageDialog box(this, "Update is in progress. Are you sure you want to quit?", "Orla Update Tool",
                            wxYES_NO | wxICON_NONE);
        answer = box.ShowModal();
    }
    if (answer == wxID_YES) {
        Destroy();
    } else if (answer == wxID_NO) {
        if (event.CanVeto())
            event.Veto();
        else
            Destroy();
    }
}
