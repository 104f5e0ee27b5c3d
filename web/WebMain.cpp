// The page's entry points: page.js calls these (Module._web_...) from the browser's events and
// from WebUSB's promises; the page's one thread runs them one at a time.

#include "image/ModelName.h"
#include "image/Translation.h"
#include "web/CUpdatePage.h"

#include <emscripten/emscripten.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef MORVIK_WEB_VENDOR_IDS
#define MORVIK_WEB_VENDOR_IDS ""
#endif

namespace {

// Where the build puts the carried image and the catalogs in the page's file system.
constexpr const char* kImagePath = "/orla/orla_tessa_os.bin";
constexpr const char* kCatalogFolder = "/orla/locale";
// The update journal's folder; page.js keeps its file in the browser's storage.
constexpr const char* kJournalFolder = "/orla/state";

// The page's own texts, besides those the engine shows. The keys are page.js's names.
struct PageText {
  const char* key;
  const char* english;
};
const PageText kPageTexts[] = {
    {"title", TrNoop("%s OS Update")},
    {"update", TrNoop("Update")},
    {"select", TrNoop("Select instrument...")},
    {"leave", TrNoop("Update is in progress. Are you sure you want to quit?")},
    {"noWebUsb", TrNoop("This browser cannot reach USB devices. Please open this page in Chrome, Edge, Opera or "
                        "Brave on macOS, ChromeOS, Android or Linux. On Windows, install the %s OS Update "
                        "program instead.")},
    {"windowsDriver", TrNoop("Windows gives the %s to the maker's driver, so this page cannot reach it. Please "
                             "install the %s OS Update program instead.")},
    {"notMorvik", TrNoop("%s is not an instrument of Morvik's and was not opened.")},
};

std::unique_ptr<CUpdatePage> g_page;
std::string g_language;
std::string g_text;

std::vector<uint8_t> ReadImage() {
  std::ifstream file(kImagePath, std::ios::binary);
  if (!file)
    return {};
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" {

// Chooses the language from the browser's list ("de-AT,de,en"), shows the carried version and the
// connect prompt; returns the language chosen.
EMSCRIPTEN_KEEPALIVE const char* web_start(const char* languages) {
  g_language = InstallPageLanguage(languages != nullptr ? languages : "", kCatalogFolder);
  g_page = std::make_unique<CUpdatePage>(ReadImage(), kJournalFolder);
  g_page->Start();
  return g_language.c_str();
}

// One of the page's own texts in the owner's language, the model's name filled in; empty for an
// unknown key. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* web_text(const char* key, const char* argument) {
  g_text.clear();
  for (const PageText& text : kPageTexts) {
    if (std::strcmp(text.key, key) == 0) {
      const char* filler = argument != nullptr && *argument != '\0' ? argument : kModelName;
      g_text = TrFormat(text.english, filler, kModelName);
      break;
    }
  }
  return g_text.c_str();
}

// The maker's vendor ids the build lists ("0x1234,0x5678"), empty when it lists none.
EMSCRIPTEN_KEEPALIVE const char* web_vendor_ids() { return MORVIK_WEB_VENDOR_IDS; }

EMSCRIPTEN_KEEPALIVE void web_update() { g_page->PressUpdate(); }

EMSCRIPTEN_KEEPALIVE int web_is_busy() { return g_page && g_page->IsBusy() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE void web_device_opened(int version, int build, const char* product, const char* serial,
                                            int firmwareKind, int maxPacketSize) {
  PortDeviceInfo info;
  info.firmwareVersion = static_cast<uint16_t>(version);
  info.firmwareBuild = static_cast<uint16_t>(build);
  info.productName = product;
  info.serialNumber = serial;
  info.firmwareKind = static_cast<uint16_t>(firmwareKind);
  g_page->Port().OnOpened(info, static_cast<uint32_t>(maxPacketSize));
}

EMSCRIPTEN_KEEPALIVE void web_open_failed(const char* reason) { g_page->Port().OnOpenFailed(reason); }

EMSCRIPTEN_KEEPALIVE void web_device_removed() { g_page->Port().OnRemoved(); }

EMSCRIPTEN_KEEPALIVE void web_read_done(uint8_t* data, int length) {
  g_page->Port().OnReadDone(data, static_cast<uint32_t>(length));
}

EMSCRIPTEN_KEEPALIVE void web_read_failed(const char* reason) { g_page->Port().OnReadFailed(reason); }

EMSCRIPTEN_KEEPALIVE void web_write_done(int write, int ok, const char* reason) {
  g_page->Port().OnWriteDone(static_cast<uint32_t>(write), ok != 0, reason);
}

} // extern "C"
