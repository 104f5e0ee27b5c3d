#include "image/ValidateImage.h"

#include "image/CBinFile.h"
#include "image/CCabHeader.h"
#include "image/FormatVersion.h"

namespace {
// Both calls are made on purpose: the status text first, then the message, which is what stays
// on the window's status line.
void Report(CUpdateDisplay& display, const char* status, const char* message) {
  display.ShowStatus(status);
  display.ShowMessage(message);
}
} // namespace

bool ValidateImage(const uint8_t* data, uint32_t size, CUpdateDisplay& display, uint16_t& version, uint16_t& build) {
  CCabHeader cab;
  cab.Parse(data, size);
  if (!cab.IsValid()) {
    Report(display, "ERROR: Resource CAB-file does not validate.", "ERROR: Resource CAB-file does note validate.");
    return false;
  }
  // Block 0 must be described by entry 0, in use and wholly inside the image; otherwise there
  // is nothing to parse.
  if (cab.GetOffset(0) == 0 || !cab.IsInsideImage(0)) {
    Report(display, "ERROR: Resource CAB-file parse error.", "ERROR: Resource CAB-file parse error.");
    return false;
  }
  const CBinFile bin(data + cab.GetOffset(0), cab.GetSize(0));
  if (!bin.Verify()) {
    Report(display, "ERROR: OS BinFile seems broken. Checksum does not match.",
           "ERROR: OS BinFile seems broken. Checksum does not match.");
    return false;
  }
  version = bin.GetVersion();
  build = bin.GetBuild();
  display.ShowOSVersion(FormatVersion(version, build));
  return true;
}
