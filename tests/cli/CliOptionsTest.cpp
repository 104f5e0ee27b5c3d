/*
 * Calls the command-line parser directly on lists of words and checks its return value, the
 * options it fills in and the error text. One full update line is checked field by field, then a
 * table of accepted lines is checked for the command chosen, and a table of refused lines for a
 * reason given. The last test searches the help text for fixed words. The lists hold no program
 * name, so their first word is already a command or an option.
 */
#include "cli/CliOptions.h"

#include <gtest/gtest.h>

using Cli::CliOptions;
using Cli::Command;

TEST(CliOptions, CommandsAndTheirOptions) {
  CliOptions o;
  std::string error;
  // The serial number is given in both spellings, with a space and with an equals sign. Repeated
  // options add up in the order typed, which gives A, then B.
  ASSERT_TRUE(Cli::ParseCliOptions(
      {"update", "--serial", "A", "--serial=B", "--wait", "--yes", "--allow-reinstall", "--allow-older", "--json"}, o,
      error))
      << error;
  EXPECT_EQ(o.command, Command::Update);
  EXPECT_EQ(o.serials, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(o.wait && o.yes && o.allowReinstall && o.allowOlder && o.json);
  EXPECT_FALSE(o.all);

  // Options may stand before the command, and asking for help overrides a command already named. A
  // lone dash counts as the file of a report, not as an option.
  struct Case {
    std::vector<std::string> args;
    Command command;
  } good[] = {{{"list"}, Command::List},
              {{"--json", "list"}, Command::List},
              {{"version"}, Command::Version},
              {{"help"}, Command::Help},
              {{"-h"}, Command::Help},
              {{"update", "--help"}, Command::Help},
              {{"update", "--all", "-y"}, Command::Update},
              {{"history"}, Command::History},
              {{"history", "--json", "--serial", "A"}, Command::History},
              {{"report", "--serial", "A", "report.txt"}, Command::Report},
              {{"report", "-", "--serial=A"}, Command::Report}};
  for (const Case& c : good) {
    CliOptions parsed;
    EXPECT_TRUE(Cli::ParseCliOptions(c.args, parsed, error)) << c.args[0] << ": " << error;
    EXPECT_EQ(parsed.command, c.command) << c.args[0];
  }
}

TEST(CliOptions, BadCommandLinesAreRefusedWithAReason) {
  // Two different serial numbers suit an update, but the same one twice is refused. A report takes
  // exactly one serial number and one file.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"list", "update"},
      {"--frobnicate", "list"},
      {"update", "--serial"},
      {"update", "--serial="},
      {"update", "--all", "--serial", "A"},
      {"update", "--serial", "A", "--serial", "A"},
      {"list", "--all"},
      {"list", "--serial", "A"},
      {"version", "--wait"},
      {"report", "report.txt"},
      {"report", "--serial", "A"},
      {"report", "--serial", "A", "--serial", "B", "report.txt"},
      {"report", "--serial", "A", "report.txt", "more.txt"},
      {"report", "--serial", "A", "--json", "report.txt"},
      {"history", "--all"},
      {"history", "file.txt"},
  };
  for (const auto& args : bad) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(Cli::ParseCliOptions(args, o, error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

TEST(CliOptions, HelpNamesEveryCommandOptionAndExitStatus) {
  const std::string help = Cli::CliHelp("orla-tessa-cli");
  // The digits are sought with a line break and two spaces before them, so a digit elsewhere in
  // the help cannot pass for an exit status.
  for (const char* word : {"list",          "update",     "version",
                           "--json",        "--serial S", "--all",
                           "--wait",        "--yes",      "--allow-reinstall",
                           "--allow-older", "history",    "report --serial S FILE",
                           "NO_COLOR",      "\n  0  ",    "\n  1  ",
                           "\n  2  ",       "\n  3  ",    "\n  4  ",
                           "\n  5  ",       "\n  6  ",    "\n  7  "})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}
