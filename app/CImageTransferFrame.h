#pragma once
#include "image/CUpdateDisplay.h"

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <memory>

class CPortEvent;
class CtrlProtocol;
class CUpdateJournal;
class CUSBPacketPort;
class CWxTimerService;
namespace Ostra::USB {
class CUSBManHandler;
}
namespace Platform {
class SleepInhibitor;
} // namespace Platform

class wxButton;
class wxGauge;
class wxPanel;
class wxStaticBitmap;
class wxStaticText;

// The main window and the root of the program's objects: it builds itself from the layout, loads
// and checks the carried OS image, shows what the protocols report through CUpdateDisplay, starts
// an update on Update and asks before it closes during one.
//
// The control protocol is created by the constructor after the controls are found, and checks the
// image; the USB manager bridge and the packet port, the one depending on the other, once the
// window shows, when the control protocol registers on the port. The destructor deletes the
// control protocol first, then the packet port, then the bridge, so that every port is closed
// before the USB manager ends.
class CImageTransferFrame : public wxDialog, public CUpdateDisplay {
public:
  // The carried OS image: resource type "BIN", id 101.
  static constexpr uint16_t kImageResourceId = 101;
  static constexpr const char* kImageResourceType = "BIN";

  CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
  ~CImageTransferFrame() override;

  // CUpdateDisplay
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void ShowStatus(const std::string& text) override;
  void ShowOSVersion(const std::string& text) override;
  // Enabling is refused while the window holds no image that passed its check, so that no update
  // can start from a missing or broken image.
  void EnableUpdate(bool enable) override;
  // The smaller line under the status line; hidden while it has nothing to say.
  void ShowHint(const std::string& text) override;
  // A message box with Yes and No, No the default.
  bool Confirm(const std::string& question) override;
  // The platform's sleep lock, held from the start of an update to its end.
  std::string KeepAwake(bool awake) override;
  // Shows or hides "Save report..." under the hint line.
  void OfferReport(bool offer) override;
  bool IsKeptAwake() const { return m_sleepLock != nullptr; }

  // The carried image after a successful check; null and 0 when the resource could not be
  // reached or the image failed its check.
  const uint8_t* GetImageData() const { return m_imageData; }
  uint32_t GetImageSize() const { return m_imageSize; }

  // Replaces the answer to "is an update running?" that the quit confirmation asks. Without a
  // probe the control protocol answers. For tests.
  void SetBusyProbe(std::function<bool()> probe) { m_busyProbe = std::move(probe); }

  // The objects the window owns, for tests that drive or inspect them.
  CtrlProtocol& GetCtrlProtocol() const { return *m_ctrl; }
  CUSBPacketPort& GetPacketPort() const { return *m_packetPort; } // once USB has started
  // The hint line's text as shown (wrapped), empty while hidden.
  wxString GetHint() const;

  // Replaces the file dialog of Save report: given the suggested file name, returns the path
  // chosen, empty for none. For tests.
  void SetReportPathProbe(std::function<wxString(const wxString&)> probe) { m_reportPathProbe = std::move(probe); }
  // The "Save report..." button; null until a report was first offered, or when the layout gave
  // no place for it.
  wxButton* GetReportButton() const { return m_reportButton; }

protected:
  // The packet port's events. None of them changes what the window shows: the protocols hear of
  // the same things through the port and report through CUpdateDisplay.
  virtual void OnPortError(CPortEvent& event);
  virtual void OnPortConnected(CPortEvent& event);
  virtual void OnPortDisconnected(CPortEvent& event);

private:
  // Starts the USB manager bridge and the packet port, and gives the port to the control protocol.
  void StartUsb();
  void LoadImage();
  // The text to show for text: the connect prompt becomes the note that the maker's driver is
  // missing while no interface of its classes was ever registered on this computer.
  static std::string ConnectPromptOrMissingDriver(const std::string& text);
  void SetStatusLabel(const wxString& text);
  // The text with line breaks that keep each line within room pixels.
  wxString WrapToRoom(const wxString& text, int room) const;
  // Narrows the status line when the button's label needs more room than the layout's.
  void MakeRoomForTheButton(wxWindow* panel);
  // Lays the panel out again after the status line's height changed; the window grows when the
  // panel needs more room than the layout gives it, and goes back to the layout's size after.
  void FitPanel();
  // Sets the logo's bundle with the drawing at twice the size once the window's scale asks for it.
  void SharpenLogo();
  // Puts the hint line into the panel under the row of the status line, hidden, when it is first
  // needed: most starts never show it.
  void AddHintLine();
  bool IsBusy() const;

  void OnUpdate(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  // Puts "Save report..." into the panel under the hint line, hidden, when it is first offered.
  void AddReportButton();
  // Asks where, writes the last failed update's report there and says where it went.
  void OnSaveReport(wxCommandEvent& event);

  std::unique_ptr<Ostra::USB::CUSBManHandler> m_usbManager;
  std::unique_ptr<CUSBPacketPort> m_packetPort;
  wxPanel* m_panel = nullptr;
  wxStaticBitmap* m_logo = nullptr;
  bool m_logoSharpened = false;
  wxStaticText* m_statusText = nullptr;
  // The status line's width in the layout: texts wider than this wrap.
  int m_statusRoom = 0;
  // Its smallest size in the layout, and whether it now shows a wrapped text.
  wxSize m_statusMinSize;
  bool m_statusWrapped = false;
  // The panel's size as the layout gives it; the window never gets smaller than this.
  wxSize m_panelSize;
  wxStaticText* m_hintText = nullptr;
  wxStaticText* m_osVersionText = nullptr;
  wxGauge* m_progressBar = nullptr;
  wxButton* m_updateButton = nullptr;
  // Declared before the control protocol, which writes its last record as it goes.
  std::unique_ptr<CUpdateJournal> m_journal;
  // The control protocol's timers; declared before it so that they outlive it.
  std::unique_ptr<CWxTimerService> m_timers;
  std::unique_ptr<CtrlProtocol> m_ctrl;

  uint32_t m_imageSize = 0;
  // Points into the program's resource memory: not owned, valid for the whole run, never copied.
  const uint8_t* m_imageData = nullptr;

  std::function<bool()> m_busyProbe;
  std::unique_ptr<Platform::SleepInhibitor> m_sleepLock;

  wxButton* m_reportButton = nullptr;
  std::function<wxString(const wxString&)> m_reportPathProbe;

  wxDECLARE_CLASS(CImageTransferFrame);
  wxDECLARE_EVENT_TABLE();
};
