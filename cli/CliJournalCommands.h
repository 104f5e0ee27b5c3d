#pragma once
// The commands that read what earlier updates left in the user's state folder: the journal
// (history) and the reports of failed updates (report). No instrument is needed for either.

#include "cli/CliOptions.h"

#include <ostream>
#include <string>

namespace Cli {

// folder: the state folder (Platform::UpdateStateFolder()); empty when the system names none.
// Return the exit status.
int RunHistory(const CliOptions& options, const std::string& folder, std::ostream& out, std::ostream& err);
int RunReport(const CliOptions& options, const std::string& folder, std::ostream& out, std::ostream& err);

} // namespace Cli
