#include "image/CMoCatalog.h"

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;
constexpr size_t kHeaderSize = 20;
constexpr size_t kEntrySize = 8;

class CReader {
public:
  CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Word(size_t at, uint32_t& value) const {
    if (at > m_size || m_size - at < 4)
      return false;
    const uint8_t* p = m_data + at;
    value = m_bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                        : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    return true;
  }
  // The string of a table entry: its length and offset, and the terminating zero within the data.
  bool Text(size_t table, uint32_t index, std::string& text) const {
    uint32_t length = 0;
    uint32_t offset = 0;
    const size_t entry = table + size_t{index} * kEntrySize;
    if (!Word(entry, length) || !Word(entry + 4, offset))
      return false;
    if (offset > m_size || m_size - offset <= length || m_data[offset + length] != 0)
      return false;
    text.assign(reinterpret_cast<const char*>(m_data + offset), length);
    return true;
  }
  void SetBigEndian(bool big) { m_bigEndian = big; }

private:
  const uint8_t* m_data;
  size_t m_size;
  bool m_bigEndian = false;
};

} // namespace

bool CMoCatalog::Load(const uint8_t* data, size_t size) {
  m_texts.clear();
  if (data == nullptr || size < kHeaderSize)
    return false;
  CReader reader(data, size);
  uint32_t magic = 0;
  reader.Word(0, magic);
  if (magic == kMagicSwapped)
    reader.SetBigEndian(true);
  else if (magic != kMagic)
    return false;
  uint32_t count = 0;
  uint32_t originals = 0;
  uint32_t translations = 0;
  if (!reader.Word(8, count) || !reader.Word(12, originals) || !reader.Word(16, translations))
    return false;
  // Both tables must lie inside the data before anything is read from them.
  const uint64_t tableBytes = uint64_t{count} * kEntrySize;
  if (originals + tableBytes > size || translations + tableBytes > size)
    return false;
  std::map<std::string, std::string> texts;
  for (uint32_t i = 0; i < count; ++i) {
    std::string english;
    std::string translated;
    if (!reader.Text(originals, i, english) || !reader.Text(translations, i, translated))
      return false;
    // The catalog's header (empty id) and untranslated texts give nothing; a plural's id is its
    // singular, up to the zero between the two forms.
    if (english.empty() || translated.empty())
      continue;
    english = english.substr(0, english.find('\0'));
    translated = translated.substr(0, translated.find('\0'));
    texts.emplace(std::move(english), std::move(translated));
  }
  m_texts = std::move(texts);
  return true;
}

const std::string* CMoCatalog::Find(const std::string& english) const {
  const auto found = m_texts.find(english);
  return found != m_texts.end() ? &found->second : nullptr;
}
