#include "image/ValidateImage.h"

#include "image/CBinFile.h"
#include "image/CCabHeader.h"
#include "image/FormatVersion.h"
#include "image/Translation.h"

namespace {
// Both calls are made on purpose: the status text first, then the message, which is what stays
// on the window's status line.
void Report(CUpdateDisplay& display, const std::string& status, const std::string& message) {
  display.ShowStatus(status);
  display.ShowMessage(message);
}
} // namespace

bool ValidateImage(const uint8_t* data, uint32_t size, CUpdateDisplay& display, uint16_t& version, uint16_t& build) {
  CCabHeader cab;
  cab.Parse(data, size);
  if (!cab.IsValid()) {
    Report(display, Tr("ERROR: Resource CAB-file does not validate."),
           Tr("ERROR: Resource CAB-file does note validate."));
    return false;
  }
  // Block 0 must be described by entry 0, in use and wholly inside the image; otherwise there
  // is nothing to parse.
  if (cab.GetOffset(0) == 0 || !cab.IsInsideImage(0)) {
    const std::string text = Tr("ERROR: Resource CAB-file parse error.");
    Report(display, text, text);
    return false;
  }
  const CBinFile bin(data + cab.GetOffset(0), cab.GetSize(0));
  if (!bin.Verify()) {
    const std::string text = Tr("ERROR: OS BinFile seems broken. Checksum does not match.");
    Report(display, text, text);
    return false;
  }
  version = bin.GetVersion();
  build = bin.GetBuild();
  display.ShowOSVersion(TrFormatVersion(version, build));
  return true;
}
