#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// One compiled gettext catalog (a .mo file, as msgfmt writes it from app/po/*.po): the owner's-
// language text of each English message id. Reads only inside the bytes it is given; a catalog
// that is damaged anywhere is refused whole.
class CMoCatalog {
public:
  // False, leaving the catalog empty, for bytes that are no whole catalog.
  bool Load(const uint8_t* data, size_t size);
  // The translation, or nullptr when the catalog has none (or an empty one).
  const std::string* Find(const std::string& english) const;
  size_t GetCount() const { return m_texts.size(); }

private:
  std::map<std::string, std::string> m_texts;
};
