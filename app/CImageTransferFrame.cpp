#include "app/CImageTransferFrame.h"

#include "app/CLogoBundle.h"
#include "app/CXPMHandler.h"
#include "app/LayoutResources.h"
#include "app/RuntimeDescription.h"
#include "app/Translations.h"
#include "app/WrapToRoom.h"
#include "image/ModelName.h"
#include "image/Translation.h"
#include "msg/CPortEvent.h"
#include "msg/CUSBPacketPort.h"
#include "msg/CWxTimerService.h"
#include "platform/DeviceInterfaces.h"
#include "platform/Resource.h"
#include "platform/SleepInhibitor.h"
#include "platform/StateFolder.h"
#include "update/CUpdateJournal.h"
#include "update/CtrlProtocol.h"
#include "usb/CUSBManHandler.h"
#include "usb/USBInterfaceClass.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <vector>

wxIMPLEMENT_CLASS(CImageTransferFrame, wxDialog);

wxBEGIN_EVENT_TABLE(CImageTransferFrame, wxDialog) EVT_BUTTON(XRCID("ID_UPDATE_BUTTON"), CImageTransferFrame::OnUpdate)
    EVT_CLOSE(CImageTransferFrame::OnClose) EVT_PORT_EVENT(EVT_PORT_ERROR, CImageTransferFrame::OnPortError)
        EVT_PORT_EVENT(EVT_PORT_DISCONNECTED, CImageTransferFrame::OnPortDisconnected)
            EVT_PORT_EVENT(EVT_PORT_CONNECTED, CImageTransferFrame::OnPortConnected) wxEND_EVENT_TABLE()

                namespace {

  constexpr int kLayoutFontPoints = 8;
  // The panel's texts: white on the layout's red #b31515 is a contrast of 6.9:1, where the
  // toolkits' dark default text would be 1.8:1 (GTK) or 3.0:1 (Windows).
  const wxColour kPanelText(0xFF, 0xFF, 0xFF);
  // The instrument's "Main" interface: product id 4, interface kind 0, of any serial number: the
  // window takes the first instrument listed and, after a restart, the first to come back.
  const Ostra::USB::USBDeviceSelector kInstrumentSelector{4, Ostra::USB::INTERFACE_KIND_MAIN};
  // The hint line starts where the status line's text does: behind a spacer of 5 and its border of 4.
  constexpr int kHintIndent = 9;
  // Every event the window's USB objects post carries this id.
  constexpr int kAnyId = -1;

  wxString FromUTF8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

  template <typename T>
  T* FindControl(wxWindow * panel, const char* name) {
    return panel != nullptr ? wxDynamicCast(panel->FindWindow(XRCID(name)), T) : nullptr;
  }

  void InstallToolkitReaders() {
    // The XML handlers are global and would be added again by every window.
    static bool installed = false;
    if (!installed) {
      wxXmlResource::Get()->InitAllHandlers();
      installed = true;
    }
    CXPMHandler::Install();
#if wxUSE_LIBJPEG // the toolkit built for Windows here comes without a JPEG library
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
      wxImage::AddHandler(new wxJPEGHandler);
#endif
  }

} // namespace

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, wxDialogNameStr) {
  // The layout was drawn for an 8-point dialog font; this toolkit's default is larger and would
  // cut the status line short. The panel and its controls inherit the window's font.
  SetFont(wxFont(wxFontInfo(kLayoutFontPoints)));

  InstallToolkitReaders();
  RegisterLayoutResources();

  wxPanel* panel = wxXmlResource::Get()->LoadPanel(this, "ID_PANEL");
  m_panel = panel;
  m_logo = FindControl<wxStaticBitmap>(panel, "ID_LOGO");
  SharpenLogo();
  Bind(wxEVT_DPI_CHANGED, [this](wxDPIChangedEvent& event) {
    SharpenLogo();
    event.Skip();
  });
  m_osVersionText = FindControl<wxStaticText>(panel, "ID_OS_STATIC_TEXT");
  m_statusText = FindControl<wxStaticText>(panel, "ID_STATIC_TEXT");
  for (wxStaticText* text : {m_osVersionText, m_statusText}) {
    if (text != nullptr)
      text->SetForegroundColour(kPanelText);
  }
  m_updateButton = FindControl<wxButton>(panel, "ID_UPDATE_BUTTON");
  if (m_updateButton != nullptr) {
    m_updateButton->Disable();
    // Alt and the mnemonic press it from anywhere in the window, and so does Enter, as the
    // window's default button.
    m_updateButton->SetLabel(Translations::WithMnemonic(FromUTF8(Tr("Update"))));
    m_updateButton->SetDefault();
  }
  m_progressBar = FindControl<wxGauge>(panel, "ID_PROGRESS_BAR");
  // GTK paints the layout's red into the bar's trough and its filled part alike, which leaves the
  // progress only as a thin outline; in the toolkit's own colours the bar shows on the panel.
  if (m_progressBar != nullptr)
    m_progressBar->SetBackgroundColour(wxNullColour);
  if (m_statusText != nullptr) {
    MakeRoomForTheButton(panel);
    m_statusRoom = m_statusText->GetSize().GetWidth();
    m_statusMinSize = m_statusText->GetMinSize();
  }

  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  if (panel != nullptr)
    sizer->Add(panel, 1, 0, 0);
  SetSizer(sizer);
  // This toolkit's default dialog size is not the panel's; when no size is asked for, the window
  // takes the panel's, so that nothing but the panel shows.
  if (panel != nullptr)
    m_panelSize = panel->GetSize();
  if (size == wxDefaultSize && panel != nullptr)
    SetClientSize(m_panelSize);
#ifdef __WXMSW__
  // The title bar's and the taskbar's icon: every size of the program file's icon group.
  SetIcons(wxIconBundle("#103", nullptr));
#endif

  // The control protocol checks the image now; it gets its port once USB has started.
  m_timers = std::make_unique<CWxTimerService>();
  m_ctrl = std::make_unique<CtrlProtocol>(*this, nullptr, *m_timers);
  m_ctrl->SetReportEnvironment([] { return DescribeRuntime("orla-tessa-update"); });
  const std::string stateFolder = Platform::UpdateStateFolder();
  if (!stateFolder.empty()) {
    m_journal = std::make_unique<CUpdateJournal>(stateFolder);
    m_ctrl->SetJournal(m_journal.get());
  }

  LoadImage();
  // The window shows first: USB's start, the slowest part, is not needed for it.
  CallAfter(&CImageTransferFrame::StartUsb);
}

CImageTransferFrame::~CImageTransferFrame() {
  // The control protocol unregisters from the port, the port closes its USB port and leaves the
  // bridge's chain, and only then does the USB manager end.
  m_ctrl.reset();
  m_packetPort.reset();
  m_usbManager.reset();
}

void CImageTransferFrame::StartUsb() {
  // Each needs the one before: the port asks the bridge for its USB port, the control protocol
  // registers on the port. Events go to this window at the end of the chain.
  m_usbManager = std::make_unique<Ostra::USB::CUSBManHandler>(this, kAnyId);
  m_packetPort = std::make_unique<CUSBPacketPort>(*m_usbManager, kInstrumentSelector, this);
  m_ctrl->AttachPort(m_packetPort.get());
}

void CImageTransferFrame::LoadImage() {
  const Platform::ResourceHandle resource = Platform::FindProgramResource(kImageResourceId, kImageResourceType);
  if (!resource) {
    SetStatusLabel(FromUTF8(Tr("ERROR: FindResource: Unable to find resource.")));
    return;
  }
  const Platform::ResourceMemory memory = Platform::LoadProgramResource(resource);
  if (!memory) {
    SetStatusLabel(FromUTF8(Tr("ERROR: LoadResource: Unable to load bin file resource.")));
    return;
  }
  const uint8_t* data = Platform::LockProgramResource(memory);
  if (data == nullptr) {
    SetStatusLabel(FromUTF8(Tr("ERROR: LockResource: Unable to lock bin file resource.")));
    return;
  }
  const uint32_t size = Platform::ProgramResourceSize(resource);
  if (!m_ctrl->ValidateImage(data, size))
    return;
  // Kept only now: an image that failed its check must never reach an update.
  m_imageData = data;
  m_imageSize = size;
  ShowStatus(TrFormat("Please connect your %s to the USB port.", kModelName));
}

std::string CImageTransferFrame::ConnectPromptOrMissingDriver(const std::string& text) {
  // Without the maker's driver no instrument can ever show up: asking for one would be in vain.
  // Asked again at every prompt, so that the prompt returns once the driver has served a device.
  if (text != TrFormat("Please connect your %s to the USB port.", kModelName))
    return text;
  // The maker's own classes, not the driver kit's sample class that any other device may use.
  const auto& classes = Ostra::USB::USBInterfaceClasses;
  const bool everUsed = std::any_of(classes.begin(), classes.begin() + 3, [](const Ostra::USB::USBInterfaceClass& row) {
    return Platform::DeviceInterfaceList::EverRegistered(row.guid);
  });
  return everUsed ? text
                  : TrFormat("The Morvik Generic USB Driver is not installed on this PC. Install it, then connect "
                             "your %s to the USB port.",
                             kModelName);
}

void CImageTransferFrame::MakeRoomForTheButton(wxWindow* panel) {
  // A translated label can make the button wider than the layout's "Update": the status line
  // gives up the difference, so that the window keeps the layout's width.
  if (panel == nullptr || panel->GetSizer() == nullptr)
    return;
  const int excess = panel->GetSizer()->GetMinSize().GetWidth() - panel->GetSize().GetWidth();
  if (excess <= 0)
    return;
  const wxSize line = m_statusText->GetSize();
  m_statusText->SetMinSize(wxSize(line.GetWidth() - excess, m_statusText->GetMinSize().GetHeight()));
  m_statusText->SetSize(wxSize(line.GetWidth() - excess, line.GetHeight()));
  panel->Layout();
}

void CImageTransferFrame::SetStatusLabel(const wxString& text) {
  if (m_statusText == nullptr)
    return;
  // A text that fits keeps the layout as drawn: the line takes the size of its text. What fits is
  // the control's whole width, a pixel or two of its own beside the text's.
  m_statusText->SetLabelText(text);
  const int width = m_statusText->GetBestSize().GetWidth();
  if (m_statusRoom <= 0 || width <= m_statusRoom) {
    if (m_statusWrapped) {
      m_statusWrapped = false;
      m_statusText->SetMinSize(m_statusMinSize);
      FitPanel();
    }
    return;
  }
  // A longer one would run under the Update button: it wraps within the line's room, which
  // grows in height, and the window with it when the panel has no room left.
  const int margin = std::max(0, width - m_statusText->GetTextExtent(text).GetWidth());
  m_statusText->SetLabelText(WrapToRoom(text, m_statusRoom - margin));
  m_statusWrapped = true;
  m_statusText->SetMinSize(wxSize(m_statusRoom, m_statusText->GetBestSize().GetHeight()));
  FitPanel();
}

wxString CImageTransferFrame::WrapToRoom(const wxString& text, int room) const {
  return ::WrapToRoom(text, room,
                      [this](const wxString& line) { return m_statusText->GetTextExtent(line).GetWidth(); });
}

void CImageTransferFrame::FitPanel() {
  if (m_panel == nullptr || m_panel->GetSizer() == nullptr)
    return;
  const wxSize needed = m_panel->GetSizer()->GetMinSize();
  const wxSize wanted(std::max(m_panelSize.GetWidth(), needed.GetWidth()),
                      std::max(m_panelSize.GetHeight(), needed.GetHeight()));
  if (m_panel->GetMinSize() != wanted) {
    m_panel->SetMinSize(wanted);
    SetClientSize(wanted);
  }
  Layout();
  m_panel->Layout();
}

void CImageTransferFrame::SharpenLogo() {
  // The layout's logo is the one for 100 %; the bundle, which reads the logo again, is made only
  // once a screen asks for more pixels.
  if (m_logo == nullptr || m_logoSharpened || GetDPIScaleFactor() < CLogoBundle::kTwiceFrom)
    return;
  m_logoSharpened = true;
  const wxBitmapBundle sharp = CLogoBundle::Make(kLogoXpm, kLogoXpm_size, kLogo2xXpm, kLogo2xXpm_size);
  if (sharp.IsOk())
    m_logo->SetBitmap(sharp);
}

void CImageTransferFrame::AddHintLine() {
  if (m_hintText != nullptr || m_statusText == nullptr || m_panel == nullptr)
    return;
  wxSizer* row = m_statusText->GetContainingSizer();
  wxSizer* column = m_panel->GetSizer();
  if (row == nullptr || column == nullptr)
    return;
  size_t index = 0;
  for (; index < column->GetItemCount(); ++index)
    if (column->GetItem(index)->GetSizer() == row)
      break;
  if (index == column->GetItemCount())
    return;
  m_hintText = new wxStaticText(m_panel, wxID_ANY, wxEmptyString);
  m_hintText->SetForegroundColour(kPanelText);
  m_hintText->SetFont(GetFont().Smaller());
  column->Insert(index + 1, m_hintText, 0, wxLEFT | wxRIGHT | wxBOTTOM, kHintIndent);
  m_hintText->Hide();
}

void CImageTransferFrame::ShowHint(const std::string& text) {
  const wxString label = FromUTF8(text);
  if (!label.empty())
    AddHintLine();
  if (m_hintText == nullptr)
    return;
  if (label.empty()) {
    if (!m_hintText->IsShown())
      return;
    m_hintText->SetLabelText(wxEmptyString);
    m_hintText->Hide();
  } else {
    // Within the status line's room and the button's: the window grows in height only.
    const int room = std::max(1, m_panelSize.GetWidth() - 2 * kHintIndent);
    const wxString wrapped = WrapToRoom(label, room);
    if (m_hintText->IsShown() && m_hintText->GetLabelText() == wrapped)
      return;
    m_hintText->SetLabelText(wrapped);
    m_hintText->Show();
  }
  m_hintText->SetMinSize(m_hintText->GetBestSize());
  FitPanel();
}

wxString CImageTransferFrame::GetHint() const {
  return m_hintText != nullptr && m_hintText->IsShown() ? m_hintText->GetLabelText() : wxString();
}

std::string CImageTransferFrame::KeepAwake(bool awake) {
  if (!awake) {
    m_sleepLock.reset();
    return {};
  }
  std::string problem;
  if (!m_sleepLock)
    m_sleepLock = Platform::SleepInhibitor::Take(GetTitle().utf8_string(),
                                                 "An OS update is being written into the instrument", problem);
  return problem;
}

bool CImageTransferFrame::Confirm(const std::string& question) {
  wxMessageDialog box(this, FromUTF8(question), FromUTF8(Tr("Orla Update Tool")),
                      wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  return box.ShowModal() == wxID_YES;
}

void CImageTransferFrame::SetProgress(int percent) {
  if (m_progressBar != nullptr)
    m_progressBar->SetValue(percent);
}

void CImageTransferFrame::ShowMessage(const std::string& text) { ShowStatus(text); }

void CImageTransferFrame::ShowStatus(const std::string& text) {
  SetStatusLabel(FromUTF8(ConnectPromptOrMissingDriver(text)));
}

void CImageTransferFrame::ShowOSVersion(const std::string& text) {
  if (m_osVersionText != nullptr)
    m_osVersionText->SetLabel(FromUTF8(text));
}

void CImageTransferFrame::EnableUpdate(bool enable) {
  if (m_updateButton == nullptr)
    return;
  m_updateButton->Enable(enable && m_imageData != nullptr);
  // The only control that takes input: a keyboard or screen reader user finds it focused.
  if (m_updateButton->IsEnabled() && wxWindow::FindFocus() == nullptr)
    m_updateButton->SetFocus();
}

bool CImageTransferFrame::IsBusy() const {
  if (m_busyProbe)
    return m_busyProbe();
  return m_ctrl->IsBusy();
}

void CImageTransferFrame::OnUpdate(wxCommandEvent&) {
  if (m_updateButton != nullptr)
    m_updateButton->Disable();
  if (m_imageData == nullptr)
    return;
  // A refused start leaves the button disabled with the reason on the status line.
  (void)m_ctrl->StartUpdate(m_imageData, m_imageSize);
}

void CImageTransferFrame::OnPortError(CPortEvent&) {}

void CImageTransferFrame::OnPortConnected(CPortEvent&) {}

void CImageTransferFrame::OnPortDisconnected(CPortEvent&) {}

void CImageTransferFrame::OnClose(wxCloseEvent& event) {
  if (!IsBusy()) {
    Destroy();
    return;
  }
  int answer;
  {
    Translations::AddToolkitCatalog();
    wxMessageDialog box(this, FromUTF8(Tr("Update is in progress. Are you sure you want to quit?")),
                        FromUTF8(Tr("Orla Update Tool")), wxYES_NO | wxICON_NONE);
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

// ---- The report of a failed update --------------------------------------------------------------

void CImageTransferFrame::AddReportButton() {
  if (m_reportButton != nullptr)
    return;
  AddHintLine();
  if (m_hintText == nullptr)
    return;
  wxSizer* column = m_panel->GetSizer();
  size_t index = 0;
  while (index < column->GetItemCount() && column->GetItem(index)->GetWindow() != m_hintText)
    ++index;
  if (index == column->GetItemCount())
    return;
  m_reportButton = new wxButton(m_panel, wxID_ANY, Translations::WithMnemonic(FromUTF8(Tr("Save report..."))));
  column->Insert(index + 1, m_reportButton, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, kHintIndent);
  m_reportButton->Hide();
  m_reportButton->Bind(wxEVT_BUTTON, &CImageTransferFrame::OnSaveReport, this);
}

void CImageTransferFrame::OfferReport(bool offer) {
  if (offer)
    AddReportButton();
  if (m_reportButton == nullptr || m_reportButton->IsShown() == offer)
    return;
  m_reportButton->Show(offer);
  m_reportButton->SetMinSize(m_reportButton->GetBestSize());
  FitPanel();
  // After a failure Update is disabled and this is the one thing left to do: keyboard and screen
  // reader users find it focused.
  if (offer)
    m_reportButton->SetFocus();
}

void CImageTransferFrame::OnSaveReport(wxCommandEvent&) {
  const std::string& report = m_ctrl->GetLastReport();
  if (report.empty())
    return;
  const wxString suggested = FromUTF8(m_ctrl->GetLastReportName());
  wxString path;
  if (m_reportPathProbe) {
    path = m_reportPathProbe(suggested);
  } else {
    Translations::AddToolkitCatalog();
    wxFileDialog dialog(this, FromUTF8(Tr("Save report...")), wxEmptyString, suggested, "*.txt",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() == wxID_OK)
      path = dialog.GetPath();
  }
  if (path.empty())
    return;
  std::string problem;
  const std::string where = path.utf8_string();
  if (WriteReportFile(where, report, problem))
    ShowHint(TrFormat("The report was saved as %s.", where.c_str()));
  else
    ShowHint(TrFormat("The report could not be saved as %s: %s", where.c_str(), problem.c_str()));
}
