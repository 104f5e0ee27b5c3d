#pragma once
// The page's counterpart of the program's main window: it owns the packet port, the timers and
// the control engine, carries the OS image (checked at start as the program checks it), and shows
// what the engine reports on the page (web/www/page.js draws it). Everything runs on the page's
// one thread.

#include "image/CUpdateDisplay.h"
#include "web/CBrowserTimerService.h"
#include "image/CMoCatalog.h"
#include "web/CWebUsbPort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CtrlProtocol;
class CUpdateJournal;

class CUpdatePage final : public CUpdateDisplay {
public:
  // image: the carried OS image (empty when it could not be read). journalFolder: where the update
  // journal is kept in the page's file system (page.js mirrors it into the browser's storage);
  // empty keeps none.
  CUpdatePage(std::vector<uint8_t> image, const std::string& journalFolder);
  ~CUpdatePage();
  CUpdatePage(const CUpdatePage&) = delete;
  CUpdatePage& operator=(const CUpdatePage&) = delete;

  // Checks the image and shows its version and the connect prompt, or why it cannot be used.
  void Start();
  // The Update button: disabled at once; an update never starts from an image that failed.
  void PressUpdate();
  bool IsBusy() const;
  CWebUsbPort& Port() { return m_port; }

  // CUpdateDisplay
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void ShowStatus(const std::string& text) override;
  void ShowOSVersion(const std::string& text) override;
  void EnableUpdate(bool enable) override;
  void ShowHint(const std::string& text) override;
  bool Confirm(const std::string& question) override;
  std::string KeepAwake(bool awake) override;

private:
  std::vector<uint8_t> m_image;
  bool m_imageValid = false;
  CBrowserTimerService m_timers;
  CWebUsbPort m_port;
  std::unique_ptr<CUpdateJournal> m_journal;
  std::unique_ptr<CtrlProtocol> m_ctrl;
};

// The owner's language: the first of the browser's languages (such as "de-AT,de,en") with a
// catalog among those in folder (<lang>.mo), also without its region; every text then goes
// through that catalog. Returns the language chosen, "en" when none has a catalog.
std::string InstallPageLanguage(const std::string& languages, const std::string& folder);
