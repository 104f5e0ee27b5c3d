#include "app/Translations.h"

#include "image/CMoCatalog.h"
#include "image/Translation.h"
#include "platform/Resource.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace Translations {

namespace {

// The program's own catalog, read with the reader the page uses; empty in English. It stays out of
// the toolkit's translations, whose AddCatalog first builds the toolkit's table of every language
// (2.5 ms of a 110 ms start) to learn what English is called. They keep the toolkit's own catalog.
CMoCatalog g_catalog;

std::string Translate(const char* english) {
  const std::string* text = g_catalog.Find(english);
  return text != nullptr ? *text : std::string(english);
}

// The catalogs the program file carries (the Windows program, which stays one file).
class CResourceCatalogLoader : public wxTranslationsLoader {
public:
  // Only the program's catalogs are carried, and those are read into g_catalog.
  wxMsgCatalog* LoadCatalog(const wxString&, const wxString&) override { return nullptr; }

  static bool ReadOwn(const wxString& lang, CMoCatalog& catalog) {
    for (size_t i = 0; i < std::size(kLanguages); ++i) {
      size_t size = 0;
      const char* data = lang == kLanguages[i] ? Catalog(i, size) : nullptr;
      if (data != nullptr)
        return catalog.Load(reinterpret_cast<const uint8_t*>(data), size);
    }
    return false;
  }

  wxArrayString GetAvailableTranslations(const wxString& domain) const override {
    wxArrayString found;
    if (domain != kDomain)
      return found;
    for (size_t i = 0; i < std::size(kLanguages); ++i) {
      size_t size = 0;
      if (Catalog(i, size) != nullptr)
        found.push_back(kLanguages[i]);
    }
    return found;
  }

private:
  static const char* Catalog(size_t index, size_t& size) {
    const auto id = static_cast<uint16_t>(kFirstCatalogResource + index);
    const Platform::ResourceHandle resource = Platform::FindProgramResource(id, kCatalogResourceType);
    const Platform::ResourceMemory memory = Platform::LoadProgramResource(resource);
    const uint8_t* data = Platform::LockProgramResource(memory);
    size = Platform::ProgramResourceSize(resource);
    return data != nullptr && size > 0 ? reinterpret_cast<const char*>(data) : nullptr;
  }
};

#ifndef __WINDOWS__
// The catalogs on disk, looked up only where they can be: the program's own in its catalog
// folders, the toolkit's in the system's, and only for the languages the system asks for. The
// toolkit's own loader lists every language folder of every prefix (some 200 in
// /usr/share/locale, for each domain), which cost a tenth of the program's start-up.
class CFileCatalogLoader : public wxTranslationsLoader {
public:
  CFileCatalogLoader(wxArrayString ownDirs, wxArrayString systemDirs)
      : m_ownDirs(std::move(ownDirs)), m_systemDirs(std::move(systemDirs)) {}

  wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
    const wxString file = Find(domain, lang);
    return file.empty() ? nullptr : wxMsgCatalog::CreateFromFile(file, domain);
  }

  wxArrayString GetAvailableTranslations(const wxString& domain) const override {
    wxArrayString found;
    for (const wxString& lang : SystemLanguages()) {
      if (found.Index(lang) == wxNOT_FOUND && !Find(domain, lang).empty())
        found.push_back(lang);
    }
    return found;
  }

  bool ReadOwn(const wxString& lang, CMoCatalog& catalog) const {
    const wxString file = Find(kDomain, lang);
    if (file.empty())
      return false;
    std::ifstream in(file.fn_str(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && catalog.Load(bytes.data(), bytes.size());
  }

  // The first language the system asks for that the program has a catalog for, English if none:
  // the window's and the toolkit's texts then speak the same language.
  wxString ChooseLanguage() const {
    for (const wxString& lang : SystemLanguages()) {
      if (!Find(kDomain, lang).empty())
        return lang;
    }
    return "en";
  }

private:
  wxString Find(const wxString& domain, const wxString& lang) const {
    for (const wxString& dir : domain == kDomain ? m_ownDirs : m_systemDirs) {
      const wxString file = dir + "/" + lang + "/LC_MESSAGES/" + domain + ".mo";
      if (wxFileName::FileExists(file))
        return file;
    }
    return wxString();
  }

  // The languages the system asks for, as gettext reads them: the LANGUAGE list (unless the locale
  // is plain C), then the locale of the messages; each also without its territory ("de_AT", "de").
  static std::vector<wxString> SystemLanguages() {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    wxString locale;
    for (const char* name : names) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') {
        locale = wxString::FromUTF8(value);
        break;
      }
    }
    wxString wanted = locale;
    const char* list = std::getenv("LANGUAGE");
    if (list != nullptr && *list != '\0' && locale != "C" && locale != "POSIX")
      wanted = wxString::FromUTF8(list) + ":" + locale;
    std::vector<wxString> languages;
    for (wxString lang : wxSplit(wanted, ':')) {
      lang = lang.BeforeFirst('.').BeforeFirst('@');
      if (lang.empty() || lang == "C" || lang == "POSIX")
        continue;
      languages.push_back(lang);
      if (lang.Contains("_"))
        languages.push_back(lang.BeforeFirst('_'));
    }
    return languages;
  }

  wxArrayString m_ownDirs;
  wxArrayString m_systemDirs;
};
#endif

// The program's catalog for the language, or for its base language ("de" for "de_AT"); none in
// English, whose texts are their own.
template <class Loader>
void ReadOwnCatalog(const Loader& loader, const wxString& lang) {
  g_catalog = CMoCatalog();
  if (lang.empty() || lang.BeforeFirst('_') == "en")
    return;
  if (!loader.ReadOwn(lang, g_catalog) && lang.Contains("_"))
    loader.ReadOwn(lang.BeforeFirst('_'), g_catalog);
}

} // namespace

void Install(const wxString& catalogDir, const wxString& language) {
  auto* translations = new wxTranslations;
  wxTranslations::Set(translations); // owns it
#ifdef __WINDOWS__
  (void)catalogDir;
  auto* loader = new CResourceCatalogLoader;
  translations->SetLoader(loader); // owns it
  if (language.empty())
    translations->SetLanguage(wxLANGUAGE_DEFAULT);
  else
    translations->SetLanguage(language);
  // The system's preferred language that has a catalog, as the toolkit chooses it.
  ReadOwnCatalog(*loader, translations->GetBestTranslation(kDomain, "en"));
#else
  wxArrayString ownDirs;
  if (!catalogDir.empty()) {
    ownDirs.push_back(catalogDir);
  } else {
    const wxString programDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    ownDirs.push_back(programDir + "/locale");
    ownDirs.push_back(programDir + "/../share/locale");
  }
  wxArrayString systemDirs;
  systemDirs.push_back(wxStandardPaths::Get().GetInstallPrefix() + "/share/locale");
  if (systemDirs[0] != "/usr/share/locale")
    systemDirs.push_back("/usr/share/locale");
  auto* loader = new CFileCatalogLoader(ownDirs, systemDirs);
  translations->SetLoader(loader); // owns it
  const wxString chosen = language.empty() ? loader->ChooseLanguage() : language;
  translations->SetLanguage(chosen);
  ReadOwnCatalog(*loader, chosen);
#endif
  SetTextTranslator(&Translate);
}

void AddToolkitCatalog() {
#ifndef __WINDOWS__
  wxTranslations* translations = wxTranslations::Get();
  if (translations != nullptr &&
      !translations->IsLoaded(wxString::Format("wxstd-%d.%d", wxMAJOR_VERSION, wxMINOR_VERSION)) &&
      !translations->IsLoaded("wxstd"))
    translations->AddStdCatalog();
#endif
}

void Uninstall() {
  SetTextTranslator(nullptr);
  g_catalog = CMoCatalog();
  wxTranslations::Set(nullptr);
}

wxString WithMnemonic(const wxString& label) {
  if (label.empty() || label.Contains("&"))
    return label;
  return "&" + label;
}

} // namespace Translations
