/*
 * Gathers the descriptions of the program, the toolkit and the system into one ReportEnvironment.
 */
#include "app/RuntimeDescription.h"

#include <wx/platinfo.h>
#include <wx/utils.h>

ReportEnvironment DescribeRuntime(const char* program) {
  ReportEnvironment environment;
  environment.program = std::string(program) + " " + MORVIK_APP_VERSION;
  const wxPlatformInfo& platform = wxPlatformInfo::Get();
  // utf8_string converts to UTF-8 whatever the locale, so non-ASCII system names survive.
  environment.toolkit =
      (wxGetLibraryVersionInfo().GetVersionString() + " (" + platform.GetPortIdName() + ")").utf8_string();
  environment.system = (wxGetOsDescription() + ", " + platform.GetBitnessName()).utf8_string();
  return environment;
}
