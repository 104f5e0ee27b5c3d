#pragma once
#include <wx/bmpbndl.h>
#include <wx/image.h>

#include <cstddef>

// The logo at every scale of the screen: the layout's logo at 100 %, and from 150 % on the same
// drawing made at twice the size, instead of the first stretched and blurred. The larger one is
// read from its XPM text only when a screen first asks for it, so that a start at 100 % reads
// only the logo it shows.
class CLogoBundle : public wxBitmapBundleImpl {
public:
  // From this scale on the larger drawing is the nearer one.
  static constexpr double kTwiceFrom = 1.5;

  // XPM texts of the logo and of the logo at twice its size.
  CLogoBundle(const unsigned char* one, std::size_t oneSize, const unsigned char* twice, std::size_t twiceSize);

  wxSize GetDefaultSize() const override;
  wxSize GetPreferredBitmapSizeAtScale(double scale) const override;
  wxBitmap GetBitmap(const wxSize& size) override;

  // The bundle for a static bitmap; an empty bundle when the logo cannot be read.
  static wxBitmapBundle Make(const unsigned char* one, std::size_t oneSize, const unsigned char* twice,
                             std::size_t twiceSize);

private:
  const wxImage& Twice();

  wxImage m_one;
  const unsigned char* m_twiceXpm;
  std::size_t m_twiceSize;
  wxImage m_twice;
};
