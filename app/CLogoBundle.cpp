/*
 * Decodes the small logo when the bundle is built and the larger one at the first request for
 * another size; only a pointer to the larger XPM text is kept, so that text must stay in memory
 * until then.
 */
#include "app/CLogoBundle.h"

#include <wx/mstream.h>

namespace {

// A null or undecodable text gives an image whose IsOk is false, which Make and GetBitmap test.
wxImage ReadXpm(const unsigned char* text, std::size_t size) {
  wxImage image;
  if (text != nullptr) {
    wxMemoryInputStream stream(text, size);
    image.LoadFile(stream, wxBITMAP_TYPE_XPM);
  }
  return image;
}

} // namespace

CLogoBundle::CLogoBundle(const unsigned char* one, std::size_t oneSize, const unsigned char* twice,
                         std::size_t twiceSize)
    : m_one(ReadXpm(one, oneSize)), m_twiceXpm(twice), m_twiceSize(twiceSize) {}

wxSize CLogoBundle::GetDefaultSize() const { return m_one.GetSize(); }

wxSize CLogoBundle::GetPreferredBitmapSizeAtScale(double scale) const {
  // A 100x40 logo stays 100x40 at scale 1.25 and becomes 200x80 at 1.5.
  return scale >= kTwiceFrom ? m_one.GetSize() * 2 : m_one.GetSize();
}

wxBitmap CLogoBundle::GetBitmap(const wxSize& size) {
  // Without a readable larger drawing the small one is returned unscaled, whatever size was asked.
  if (size == m_one.GetSize() || !Twice().IsOk())
    return wxBitmap(m_one);
  // Another scale than 200 %: from the larger drawing, which loses least.
  return wxBitmap(size == Twice().GetSize() ? Twice()
                                            : Twice().Scale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_HIGH));
}

const wxImage& CLogoBundle::Twice() {
  if (!m_twice.IsOk() && m_twiceXpm != nullptr) {
    m_twice = ReadXpm(m_twiceXpm, m_twiceSize);
    m_twiceXpm = nullptr; // read once, whatever came of it
  }
  return m_twice;
}

wxBitmapBundle CLogoBundle::Make(const unsigned char* one, std::size_t oneSize, const unsigned char* twice,
                                 std::size_t twiceSize) {
  auto* bundle = new CLogoBundle(one, oneSize, twice, twiceSize);
  if (!bundle->m_one.IsOk()) {
    // Drops the only reference, which deletes the bundle; on success FromImpl takes that reference
    // over.
    bundle->DecRef();
    return wxBitmapBundle();
  }
  return wxBitmapBundle::FromImpl(bundle);
}
