#pragma once
#include <wx/image.h>

// Reads XPM images from a stream. The toolkit's own stream reader (3.2.2) cleans the text up with
// overlapping string copies and, depending on the CPU and the memory layout, loses the picture on
// about half of all starts ("XPM: Malformed pixel data!"). This reader takes the quoted strings out
// of the text itself. Images of one or two characters a pixel with every colour written #RRGGBB,
// as the logos are, it decodes itself, much faster; any other it hands to the toolkit's decoder for
// compiled-in XPM data, which has no such fault. Registered in place of the toolkit's XPM handler.
class CXPMHandler : public wxXPMHandler {
public:
  bool LoadFile(wxImage* image, wxInputStream& stream, bool verbose = true, int index = -1) override;

  // Makes this reader the one for XPM, replacing the toolkit's if that is installed.
  static void Install();
};
