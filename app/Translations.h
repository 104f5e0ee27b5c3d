#pragma once
#include <wx/string.h>

#include <cstdint>

// The window in the owner's language: the catalog of the system's preferred language when the
// program carries one, the English texts as written otherwise. The catalogs' message ids are the
// English texts themselves.
namespace Translations {

// The catalogs' domain: the name of every .mo file.
constexpr const char* kDomain = "orla-tessa-update";

// The languages with a catalog, and on Windows the id of each catalog's resource of type
// "MOFILE" in the program file (kFirstCatalogResource + the language's index).
constexpr const char* kLanguages[] = {"de", "fr", "es", "it", "ja"};
constexpr const char* kCatalogResourceType = "MOFILE";
constexpr uint16_t kFirstCatalogResource = 201;

// Chooses the language and routes every window text through its catalog. On Windows the
// catalogs come from the program's resources; elsewhere from <dir>/<lang>/LC_MESSAGES/, where dir
// is catalogDir when given, else "locale" beside the program (the build tree) and
// "../share/locale" from it (an installed program). language (such as "de") takes the place of
// the system's when given. Call before the window is created.
void Install(const wxString& catalogDir = wxString(), const wxString& language = wxString());

// The toolkit's own texts (the Yes, No and OK of its dialogs) in the same language, where the
// system has them. Called just before such a dialog shows: the catalog is large (some 150 kB), and
// start-up does not need it.
void AddToolkitCatalog();

// Back to the English texts as written.
void Uninstall();

// The text with a keyboard mnemonic: a translation may place its own "&"; otherwise the first
// letter gets it.
wxString WithMnemonic(const wxString& label);

} // namespace Translations
