#pragma once
#include <cstddef>

// The window's layout (XRC text) and the maker's logo (XPM text), carried as data. Neither has a
// terminating zero; each is registered with its exact length.
extern const char kLayoutXrc[];
extern const std::size_t kLayoutXrcSize;
extern const unsigned char kLogoXpm[];
extern const std::size_t kLogoXpm_size;
// The same logo drawn at twice the size, for screens scaled to 150 % and more.
extern const unsigned char kLogo2xXpm[];
extern const std::size_t kLogo2xXpm_size;

// Stores the logo and the layout in the toolkit's in-memory file system and loads the layout into
// the global XML resource object. Call after the XML resource handlers and the XPM reader are
// installed and before the panel "ID_PANEL" is loaded. A second call (another window in the same
// process) replaces the first registration instead of adding a copy.
void RegisterLayoutResources();
