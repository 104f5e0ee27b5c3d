/*
 * Connects the control engine to the web page and chooses the language of its texts. Start checks
 * the image, and PressUpdate hands it to the engine only if that check passed; the engine reports
 * back through the display methods, most of which pass a part's name and a text to the page's
 * script. InstallPageLanguage loads a catalog and registers the function that looks texts up in
 * it.
 */
#include "web/CUpdatePage.h"

#include "image/ModelName.h"
#include "image/Translation.h"
#include "update/CUpdateJournal.h"
#include "update/CtrlProtocol.h"

#include <emscripten/emscripten.h>

#include <fstream>
#include <iterator>
#include <sstream>

// What the page shows; page.js draws each part.
EM_JS(void, PageShow, (const char* part, const char* text),
      { Module.orla.show(UTF8ToString(part), UTF8ToString(text)); });
EM_JS(int, PageConfirm, (const char* question), { return Module.orla.confirm(UTF8ToString(question)) ? 1 : 0; });
EM_JS(void, PageKeepAwake, (int awake), { Module.orla.keepAwake(awake != 0); });

namespace {

CMoCatalog g_catalog;

// A text the catalog lacks stays in English.
std::string TranslateWithCatalog(const char* english) {
  const std::string* found = g_catalog.Find(english);
  return found != nullptr ? *found : std::string(english);
}

bool LoadCatalog(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return g_catalog.Load(bytes.data(), bytes.size());
}

} // namespace

std::string InstallPageLanguage(const std::string& languages, const std::string& folder) {
  std::stringstream list(languages);
  std::string language;
  while (std::getline(list, language, ',')) {
    // For "de-AT" this tries de-AT.mo, then de.mo. A name without a region gives the same
    // candidate twice, which at worst repeats a failed attempt.
    for (const std::string& candidate : {language, language.substr(0, language.find('-'))}) {
      // Plain "en" needs no catalog, and a slash would make the name point into another folder.
      if (candidate.empty() || candidate == "en" || candidate.find('/') != std::string::npos)
        continue;
      if (LoadCatalog(folder + "/" + candidate + ".mo")) {
        SetTextTranslator(&TranslateWithCatalog);
        return candidate;
      }
    }
    // English asked for before any catalog's language: the texts as written.
    if (language.substr(0, 2) == "en")
      break;
  }
  SetTextTranslator(nullptr);
  return "en";
}

CUpdatePage::CUpdatePage(std::vector<uint8_t> image, const std::string& journalFolder) : m_image(std::move(image)) {
  m_ctrl = std::make_unique<CtrlProtocol>(*this, &m_port, m_timers);
  if (!journalFolder.empty()) {
    m_journal = std::make_unique<CUpdateJournal>(journalFolder);
    // The engine gets a bare pointer; m_journal keeps ownership and must outlive the engine's use
    // of it.
    m_ctrl->SetJournal(m_journal.get());
  }
}

// The engine goes first, while the display, port, timers and journal it was given still exist.
CUpdatePage::~CUpdatePage() { m_ctrl.reset(); }

void CUpdatePage::Start() {
  EnableUpdate(false);
  SetProgress(0);
  // On failure m_imageValid stays false, so PressUpdate never starts an update.
  if (!m_ctrl->ValidateImage(m_image.data(), static_cast<uint32_t>(m_image.size())))
    return;
  m_imageValid = true;
  ShowStatus(TrFormat("Please connect your %s to the USB port.", kModelName));
}

void CUpdatePage::PressUpdate() {
  EnableUpdate(false);
  if (!m_imageValid)
    return;
  // A refused start leaves the button disabled with the reason on the status line.
  (void)m_ctrl->StartUpdate(m_image.data(), static_cast<uint32_t>(m_image.size()));
}

bool CUpdatePage::IsBusy() const { return m_ctrl->IsBusy(); }

void CUpdatePage::SetProgress(int percent) { PageShow("progress", std::to_string(percent).c_str()); }

void CUpdatePage::ShowMessage(const std::string& text) { ShowStatus(text); }

void CUpdatePage::ShowStatus(const std::string& text) { PageShow("status", text.c_str()); }

void CUpdatePage::ShowOSVersion(const std::string& text) { PageShow("version", text.c_str()); }

void CUpdatePage::EnableUpdate(bool enable) { PageShow("update", enable ? "1" : "0"); }

void CUpdatePage::ShowHint(const std::string& text) { PageShow("hint", text.c_str()); }

bool CUpdatePage::Confirm(const std::string& question) { return PageConfirm(question.c_str()) != 0; }

std::string CUpdatePage::KeepAwake(bool awake) {
  // The browser's screen wake lock, where it has one; the page cannot tell yet whether it got it.
  PageKeepAwake(awake ? 1 : 0);
  // PageKeepAwake returns nothing, so there is no outcome to pass on.
  return {};
}
