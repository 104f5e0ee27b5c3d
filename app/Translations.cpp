#include "app/Translations.h"

#include "image/Translation.h"
#include "platform/Resource.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <iterator>
#include <string>

namespace Translations {

namespace {

std::string Translate(const char* english) { return wxGetTranslation(wxString::FromUTF8(english)).utf8_string(); }

// The catalogs the program file carries (the Windows program, which stays one file).
class CResourceCatalogLoader : public wxTranslationsLoader {
public:
  wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
    if (domain != kDomain)
      return nullptr;
    for (size_t i = 0; i < std::size(kLanguages); ++i) {
      if (lang != kLanguages[i])
        continue;
      size_t size = 0;
      const char* data = Catalog(i, size);
      return data != nullptr ? wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(data, size), domain)
                             : nullptr;
    }
    return nullptr;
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

} // namespace

void Install(const wxString& catalogDir, const wxString& language) {
  auto* translations = new wxTranslations;
  wxTranslations::Set(translations); // owns it
#ifdef __WINDOWS__
  (void)catalogDir;
  translations->SetLoader(new CResourceCatalogLoader);
#else
  if (!catalogDir.empty()) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(catalogDir);
  } else {
    const wxString programDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(programDir + "/locale");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(programDir + "/../share/locale");
  }
  // The toolkit's own texts (the Yes and No of the quit question), where the system has them.
  translations->AddStdCatalog();
#endif
  if (language.empty())
    translations->SetLanguage(wxLANGUAGE_DEFAULT);
  else
    translations->SetLanguage(language);
  translations->AddCatalog(kDomain, wxLANGUAGE_ENGLISH_US);
  SetTextTranslator(&Translate);
}

void Uninstall() {
  SetTextTranslator(nullptr);
  wxTranslations::Set(nullptr);
}

wxString WithMnemonic(const wxString& label) {
  if (label.empty() || label.Contains("&"))
    return label;
  return "&" + label;
}

} // namespace Translations
