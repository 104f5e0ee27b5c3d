// The program's options: what each sets, what is refused, and the help text.

#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <unistd.h>

using Sim::ParseSimOptions;
using Sim::SimProgramOptions;

namespace {

// Taking the list by value lets each test write its arguments as a braced list at the call; the
// error text goes straight back to the caller.
bool Parse(std::vector<std::string> args, SimProgramOptions& options, std::string& error) {
  return ParseSimOptions(args, options, error);
}

} // namespace

// An empty argument list must parse, so each value checked here comes from the defaults of the
// options themselves. A changed default shows up in this test first.
TEST(SimOptions, DefaultsAreAnInstrumentRunningOs110) {
  SimProgramOptions options;
  std::string error;
  ASSERT_TRUE(Parse({}, options, error)) << error;
  const auto& c = options.instrument;
  EXPECT_EQ(c.deviceName, "orla-tessa");
  EXPECT_EQ(c.serialNumber, "OT-000001");
  EXPECT_EQ(c.product, "Orla Tessa");
  EXPECT_EQ(c.osVersion, 110);
  EXPECT_FALSE(c.startInUpdateMode);
  EXPECT_FALSE(c.noValidOs);
  EXPECT_EQ(c.maxPacketSize, 512u);
  EXPECT_EQ(c.updateProtocols.size(), 3u);
  EXPECT_EQ(c.displayCapability0, 1);
  EXPECT_EQ(c.displayCapability1, 0);
  EXPECT_TRUE(c.faults.empty());
  EXPECT_FALSE(options.trace);
}

TEST(SimOptions, EveryOptionSetsItsValue) {
  SimProgramOptions options;
  std::string error;
  // Both spellings are mixed on purpose: a value after an equals sign, as in --serial=OT-000042,
  // and a value as the next word, as with --product. Nearly every value differs from its default,
  // so an option that is accepted but not stored fails below. The packet size 49152 is the largest
  // accepted, since 49153 is refused in the next test.
  ASSERT_TRUE(Parse({"--name=ot-2",
                     "--serial=OT-000042",
                     "--product",
                     "Orla \"Tessa\"",
                     "--os-version",
                     "123",
                     "--os-build=45",
                     "--boot-version=7",
                     "--boot-build=8",
                     "--update-mode",
                     "--no-os",
                     "--reboot-delay=0",
                     "--packet-size=49152",
                     "--memory-address=0x30000000",
                     "--memory-size=4096",
                     "--erase-block=1024",
                     "--protocols=7,2:3",
                     "--display=0,2",
                     "--restart-build=229",
                     "--never-reboot",
                     "--fault=CITDataBlock#3:no-reply",
                     "--fault",
                     "CtrlGetInfo:delay=10",
                     "--trace",
                     "--status-file=/tmp/s",
                     "--save-image=/tmp/i"},
                    options, error))
      << error;
  const auto& c = options.instrument;
  EXPECT_EQ(c.deviceName, "ot-2");
  EXPECT_EQ(c.serialNumber, "OT-000042");
  EXPECT_EQ(c.product, "Orla \"Tessa\"");
  EXPECT_EQ(c.osVersion, 123);
  EXPECT_EQ(c.osBuild, 45);
  EXPECT_EQ(c.bootVersion, 7);
  EXPECT_EQ(c.bootBuild, 8);
  EXPECT_TRUE(c.startInUpdateMode);
  EXPECT_TRUE(c.noValidOs);
  EXPECT_EQ(c.rebootDelayMs, 0u);
  EXPECT_EQ(c.maxPacketSize, 49152u);
  EXPECT_EQ(c.memoryAddress, 0x30000000u);
  EXPECT_EQ(c.memorySize, 4096u);
  EXPECT_EQ(c.eraseBlockSize, 1024u);
  // This has to stop the test on a wrong count, because the next lines index the list. "7,2:3"
  // gives two entries in the order written: index 7 with no version named, then index 2 with
  // version 3.
  ASSERT_EQ(c.updateProtocols.size(), 2u);
  EXPECT_EQ(c.updateProtocols[0].index, 7);
  EXPECT_EQ(c.updateProtocols[1].index, 2);
  EXPECT_EQ(c.updateProtocols[1].version, 3);
  // "0,2" fills the two capabilities in order. The defaults are 1 and 0, so values left alone or
  // swapped would both be noticed.
  EXPECT_EQ(c.displayCapability0, 0);
  EXPECT_EQ(c.displayCapability1, 2);
  // One option sets two fields: the build number 229 and the flag that says a number was given.
  EXPECT_TRUE(c.overrideRestartBuild);
  EXPECT_EQ(c.restartBuild, 229);
  EXPECT_TRUE(c.neverReboot);
  ASSERT_EQ(c.faults.size(), 2u);
  // "#3" in the first fault becomes occurrence 3, and "delay=10" in the second becomes value 10.
  // The faults keep the order of the command line.
  EXPECT_EQ(c.faults[0].occurrence, 3u);
  EXPECT_EQ(c.faults[1].value, 10u);
  EXPECT_TRUE(options.trace);
  EXPECT_EQ(options.statusFile, "/tmp/s");
  EXPECT_EQ(options.saveImage, "/tmp/i");

  // A fresh object starts again from three protocols and a packet size of 512, so the empty list
  // and the 0 can come only from these two options. The word "none" stands for an empty list, and
  // 0 is a valid packet size.
  SimProgramOptions none;
  ASSERT_TRUE(Parse({"--protocols=none", "--packet-size=0"}, none, error)) << error;
  EXPECT_TRUE(none.instrument.updateProtocols.empty());
  EXPECT_EQ(none.instrument.maxPacketSize, 0u);
}

TEST(SimOptions, BadOptionsAreRefusedWithAReason) {
  // Each row is a whole command line, because some values are refused only in combination. Memory
  // at 0xFFFFFFFF with size 2 would run past the 32-bit address range, and 4096 bytes do not
  // divide into blocks of 1000, as four blocks leave 96 over. Other rows sit one step past a
  // limit: 65536 exceeds 16 bits and 256 exceeds a byte.
  const std::vector<std::vector<std::string>> bad = {
      {"--frobnicate"},
      {"stray"},
      {"-t"},
      {"--trace=yes"},
      {"--os-version"},
      {"--os-version=65536"},
      {"--os-version=1.10"},
      {"--packet-size=49153"},
      {"--reboot-delay=-5"},
      {"--name=.hidden"},
      {"--name=a/b"},
      {"--serial="},
      {"--serial", std::string(127, 'x')},
      {"--product="},
      {"--protocols=11"},
      {"--protocols=2,,7"},
      {"--protocols=2:256"},
      {"--display=1"},
      {"--display=1,2,3"},
      {"--erase-block=0"},
      {"--memory-size=0"},
      {"--memory-address=0xFFFFFFFF", "--memory-size=2"},
      {"--memory-size=0x7FFFFFFF"},
      {"--memory-size=0x10000", "--erase-block=0x20000"},
      {"--memory-size=0x18000"},
      {"--memory-size=4096", "--erase-block=1000"},
      {"--fault=CtrlGetInfo:explode"},
      {"--status-file="},
  };
  for (const auto& args : bad) {
    // Options and error are new for each row; otherwise a message left by the row before could
    // satisfy the check for a reason.
    SimProgramOptions options;
    std::string error;
    EXPECT_FALSE(Parse(args, options, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(SimOptions, HelpListsEveryOptionOnOneLine) {
  const std::string help = Sim::SimOptionsHelp("orla-tessa-sim");
  std::istringstream lines(help);
  std::string line;
  std::vector<std::string> optionLines;
  while (std::getline(lines, line)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. Continuation lines and other sections of the help are passed over.
    if (line.rfind("  --", 0) == 0)
      optionLines.push_back(line);
  }
  // Compared by position, so the order here must be the order of the help text. A new option needs
  // its name added at the same place.
  const char* names[] = {"help",          "version",        "name",        "serial",      "product",     "os-version",
                         "os-build",      "boot-version",   "boot-build",  "update-mode", "no-os",       "reboot-delay",
                         "packet-size",   "memory-address", "memory-size", "erase-block", "protocols",   "display",
                         "restart-build", "never-reboot",   "fault",       "trace",       "status-file", "save-image"};
  // Stops the test on a different count, since the loop runs over the help lines and would
  // otherwise read past the end of the names.
  ASSERT_EQ(optionLines.size(), std::size(names));
  for (std::size_t i = 0; i < optionLines.size(); ++i) {
    EXPECT_EQ(optionLines[i].find(std::string("  --") + names[i]), 0u) << optionLines[i];
    // The longest name, memory-address, takes 18 characters with its indent and dashes, so a line
    // with just a name falls well short of 34.
    EXPECT_GT(optionLines[i].size(), 34u) << "no description: " << optionLines[i];
  }
}

TEST(SimOptions, ShortHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    bool help, version;
  };
  // Both flags are compared in each case, so asking for help must not also ask for the version.
  // Parsing succeeds for these: they are requests, not errors.
  for (const Case& c : {Case{{"-h"}, true, false}, Case{{"--help"}, true, false}, Case{{"--version"}, false, true}}) {
    SimProgramOptions options;
    std::string error;
    ASSERT_TRUE(Parse(c.args, options, error)) << error;
    EXPECT_EQ(options.help, c.help) << c.args[0];
    EXPECT_EQ(options.version, c.version) << c.args[0];
  }
}

TEST(SimOptions, HelpExplainsFaultsResultsAndTheBus) {
  const std::string help = Sim::SimOptionsHelp("orla-tessa-sim");
  // A leading line break with two spaces ties an entry to the start of its line. Some texts span a
  // wrapped line, so rewrapping the help or moving its columns fails here even when the words stay
  // the same.
  for (const char* text :
       {"MESSAGE[#N]:ACTION[=VALUE]", "counted from 1", "\n  leave ",
        "comes back after\n                  --reboot-delay", "\n  fail[=RESULT] ", "\n  delay=MS ", "\n  no-reply ",
        "\n  bad-crc ", "\n  wrong-type ", "\n  2               no erase block",
        "\n  5               a block of the range is not erased", "\n  9               transfer ended with a checksum",
        "\n  11              that display cannot show it", "$MORVIK_USB_BUS", "$XDG_RUNTIME_DIR/morvik-usb",
        "/tmp/morvik-usb-<user id>", "Exit status:"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  for (int code = 2; code <= 11; ++code) {
    char line[32];
    // Pads the code to 15 columns and adds a space, the layout of the result table: 2 is followed
    // by 15 spaces, 11 by 14. The line break in front keeps 2 from matching inside another number.
    std::snprintf(line, sizeof line, "\n  %-15d ", code);
    EXPECT_NE(help.find(line), std::string::npos) << code;
  }
}

TEST(SimOptions, OutputPathsMustBeWritable) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("sim-options-" + std::to_string(getpid()));
  fs::create_directories(folder);
  struct Case {
    std::string path;
    bool writable;
    std::string reason;
  };
  // The first path names a file that does not exist yet in a folder that does, which counts as
  // writable. The reasons are the system's own error texts.
  const Case cases[] = {
      {(folder / "status").string(), true, ""},
      {(folder / "missing" / "status").string(), false, "No such file or directory"},
      {folder.string(), false, "Is a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Sim::CheckWritablePath(c.path, error), c.writable) << c.path;
    if (!c.writable) {
      EXPECT_EQ(error, "cannot write '" + c.path + "': " + c.reason);
    }
  }
  // The check leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(folder));
  // Reached even after a failed check, because the checks above do not end the test.
  fs::remove_all(folder);
}
