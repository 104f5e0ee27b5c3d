#pragma once
// The command line of orla-tessa-cli: a command and its options.

#include <string>
#include <vector>

namespace Cli {

enum class Command { None, List, Update, History, Report, Version, Help };

struct CliOptions {
  Command command = Command::None;
  bool json = false;
  std::vector<std::string> serials; // update: these instruments, in this order; history: only
                                    // these; report: the one instrument
  std::string file;                 // report: where it goes ("-": standard output)
  bool all = false;                 // update: every instrument connected
  bool wait = false;                // update: wait for the instruments to be plugged in
  // The answers to the version questions (reinstalling the same OS, installing an older one).
  bool yes = false;
  bool allowReinstall = false;
  bool allowOlder = false;
};

// Reads the arguments after the program name. False with a one-line reason in error for an
// unknown command or option, a missing value, or options that contradict each other.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error);

// The --help text.
std::string CliHelp(const std::string& programName);

} // namespace Cli
