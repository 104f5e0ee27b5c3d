/*
 * Turns the argument list into a CliOptions and supplies the help text. ParseCliOptions first
 * reads the arguments from left to right, then checks the combinations once all are known, so
 * options may stand before or after the command word. The first problem found ends the parsing
 * with one message, and the options may then be partly filled.
 */
#include "cli/CliOptions.h"

namespace Cli {

namespace {

// Accepts both "--name=value" and "--name value". In the second form i moves on to the value, so
// the caller's loop does not read it again as an argument of its own. An empty value, as in
// "--serial=", is refused like a missing one.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
               std::string& error) {
  const std::string& arg = args[i];
  const std::string prefix = "--" + name + "=";
  if (arg.rfind(prefix, 0) == 0) {
    // For "--serial=AB" the prefix has 9 characters, which leaves "AB".
    value = arg.substr(prefix.size());
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    error = "option '--" + name + "' needs a value";
    return false;
  }
  if (value.empty()) {
    error = "option '--" + name + "' needs a value";
    return false;
  }
  return true;
}

} // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // Returns at once, so the checks after the loop do not apply: "list --all --help" shows the
      // help. An error in an earlier argument still wins, because it has already returned.
      options.command = Command::Help;
      return true;
    }
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--serial" || arg.rfind("--serial=", 0) == 0) {
      std::string value;
      if (!TakeValue(args, i, "serial", value, error))
        return false;
      options.serials.push_back(value);
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--wait") {
      options.wait = true;
    } else if (arg == "--yes" || arg == "-y") {
      options.yes = true;
    } else if (arg == "--allow-reinstall") {
      options.allowReinstall = true;
    } else if (arg == "--allow-older") {
      options.allowOlder = true;
    } else if (arg.rfind("-", 0) == 0 && arg != "-") {
      // A lone "-" does not come here, since report takes it as its file name for standard output.
      error = "unknown option '" + arg + "'";
      return false;
    } else if (options.command == Command::Report && options.file.empty()) {
      // This case stands before the command words, so "report list" writes to a file named "list".
      // With the file already set, a further word falls through to the error below.
      options.file = arg;
    } else if (options.command != Command::None) {
      // Only one command word is accepted, so "list update" fails at "update".
      error = "unexpected argument '" + arg + "'";
      return false;
    } else if (arg == "list") {
      options.command = Command::List;
    } else if (arg == "update") {
      options.command = Command::Update;
    } else if (arg == "history") {
      options.command = Command::History;
    } else if (arg == "report") {
      options.command = Command::Report;
    } else if (arg == "version") {
      options.command = Command::Version;
    } else if (arg == "help") {
      // Unlike --help, the word lets parsing go on, so "help --all" is refused by the checks
      // below.
      options.command = Command::Help;
    } else {
      error = "unknown command '" + arg + "'";
      return false;
    }
  }
  if (options.command == Command::None) {
    error = "no command given";
    return false;
  }
  // These flags are checked together after the loop, because while reading "--all update" the
  // command is not yet known when --all is met.
  const bool updateOnly = options.all || options.wait || options.yes || options.allowReinstall || options.allowOlder;
  if (updateOnly && options.command != Command::Update) {
    error = "--all, --wait, --yes, --allow-reinstall and --allow-older go with update only";
    return false;
  }
  const bool serialsTaken =
      options.command == Command::Update || options.command == Command::History || options.command == Command::Report;
  if (!options.serials.empty() && !serialsTaken) {
    error = "--serial goes with update, history and report only";
    return false;
  }
  if (options.command == Command::Report) {
    // RunReport takes the first serial without looking, so exactly one has to be ensured here. Two
    // would leave open which instrument is meant.
    if (options.serials.size() != 1 || options.file.empty()) {
      error = "report needs one --serial S and the FILE to write (- for standard output)";
      return false;
    }
    if (options.json) {
      error = "--json does not go with report";
      return false;
    }
  }
  if (options.all && !options.serials.empty()) {
    error = "--all and --serial exclude each other";
    return false;
  }
  // Compares each serial with those before it: for A, B, A the third matches the first, and the
  // message names A. The comparison is exact, so serials that differ in case count as different.
  for (std::size_t i = 0; i < options.serials.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (options.serials[k] == options.serials[i]) {
        error = "--serial " + options.serials[i] + " is given twice";
        return false;
      }
    }
  }
  return true;
}

// Only the program name is inserted; the rest is a raw string whose line breaks and spacing are
// printed as they stand. The exit statuses listed repeat the values of ExitStatus in
// cli/CCliRunner.h, and the commands and options repeat what ParseCliOptions accepts, so a change
// there has to be made here as well.
std::string CliHelp(const std::string& programName) {
  return "Usage: " + programName + R"( COMMAND [OPTION]...
Updates the OS of Morvik Orla Tessa instruments connected over USB with the OS this program carries.

Commands:
  list                    every connected instrument: device path, serial number, product, mode,
                          OS version and build, packet size
  update                  installs the carried OS on the only instrument connected, or on those
                          --serial names, or on every one with --all, all at once
  history                 the update journal: every update recorded on this computer (--json: its
                          lines as they stand; --serial S: only that instrument's)
  report --serial S FILE  writes the report for support of that instrument's last failed update
                          into FILE (- for standard output)
  version                 the program's version and the version of the OS it carries
  help                    this text (also -h, --help)

Options:
  --json                  one JSON object per line on standard output, in English (see the manual)
  --serial S              update the instrument with serial number S; repeatable (up to 8)
  --all                   update every instrument connected
  --wait                  wait for the instruments to be plugged in (for --serial: each of them;
                          otherwise the first one)
  --yes, -y               answer the version questions with their safe default: no reinstall of
                          the same OS, no older OS, unless the two options below allow it (nothing
                          stops to ask: this answer holds without --yes too)
  --allow-reinstall       install even when the instrument runs the carried OS already
  --allow-older           install even when the instrument runs a newer OS

Exit status:
  0  every instrument asked for was updated (list, version, help: success)
  1  an update failed
  2  bad command line, or several instruments connected and none named
  3  no instrument (or not the one named) is connected
  4  an instrument is held by another program or cannot be opened
  5  interrupted (Ctrl+C, answered yes)
  6  report: no report of a failed update of that instrument is kept
  7  report: the FILE cannot be written
Ctrl+C during an update asks once whether to quit; a second Ctrl+C quits.
NO_COLOR set in the environment turns colours off.
)";
}

} // namespace Cli
