// orla-tessa-cli as a user or a script runs it, against simulated instruments, each a program of
// its own on the test's private bus.

#include "platform/DeviceFile.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/CSimProcess.h"
#include "tests/support/CTempBusRoot.h"
#include "tests/support/CarriedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

using CliTest::CliRun;
using CliTest::RunCli;
using Object = std::map<std::string, std::string>; // strings decoded; numbers and null as written

// The folder between the bus root and an instrument's name in a device path. PathOf builds the
// expected paths with it, and they are compared with the paths the program reports.
constexpr const char* kClassFolder = "c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4";

// One JSON object of flat values, as the program writes them. False for anything else.
bool ParseObject(const std::string& line, Object& object) {
  // The one cursor of the parser. Both lambdas capture it by reference and move it forward, so the
  // steps below must run in the order of the text.
  std::size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && line[i] == ' ')
      ++i;
  };
  // Needs the cursor on the opening quote and leaves it just past the closing one. Decoded
  // characters are appended to out, and a line that ends before the closing quote is refused.
  auto string = [&](std::string& out) {
    if (i >= line.size() || line[i] != '"')
      return false;
    for (++i; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20)
        return false; // a raw control character is no JSON
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= line.size())
        return false;
      const char e = line[i];
      const std::map<char, char> simple = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'b', '\b'}, {'f', '\f'}};
      if (simple.count(e)) {
        out += simple.at(e);
      } else if (e == 'u' && i + 4 < line.size()) {
        const unsigned code = std::stoul(line.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (code < 0x80)
          out += static_cast<char>(code);
        else
          out += "\xEF\xBF\xBD";
      } else {
        return false;
      }
    }
    return false;
  };
  skip();
  if (i >= line.size() || line[i++] != '{')
    return false;
  for (;;) {
    skip();
    std::string key, value;
    // A key is required at this point, which refuses both an empty object and a comma directly
    // before the closing brace.
    if (!string(key))
      return false;
    skip();
    if (i >= line.size() || line[i++] != ':')
      return false;
    skip();
    if (i < line.size() && line[i] == '"') {
      if (!string(value))
        return false;
    } else {
      // A bare value runs up to the next comma or closing brace: in "percent":100} it is 100. A
      // space before the brace would become part of the value and be refused below, as would true,
      // false, a decimal point or a nested object.
      const std::size_t end = line.find_first_of(",}", i);
      if (end == std::string::npos)
        return false;
      value = line.substr(i, end - i);
      if (value != "null" && value.find_first_not_of("-0123456789") != std::string::npos)
        return false;
      i = end;
    }
    // A repeated key is an error here; plain assignment would let the later value hide the earlier
    // one.
    if (object.count(key))
      return false;
    object[key] = value;
    skip();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    // The brace must be the last character of the line, so a trailing space, a carriage return or
    // a second object fails.
    return i < line.size() && line[i] == '}' && i + 1 == line.size();
  }
}

// The fields each event carries, as the manual documents them.
const std::map<std::string, std::set<std::string>> kDocumentedFields = {
    {"instrument", {"event", "serial", "product", "path", "mode", "os_version", "os_build", "packet_size"}},
    {"found", {"event", "serial", "product", "path", "mode", "os_version", "os_build"}},
    {"phase", {"event", "serial", "phase", "text"}},
    {"progress", {"event", "serial", "phase", "percent", "seconds_left"}},
    {"done", {"event", "serial", "os_version", "os_build", "path"}},
    {"failed", {"event", "serial", "reason", "text", "path"}},
    {"exit", {"event", "status"}},
};

// Every line parsed and checked against the documented fields.
std::vector<Object> JsonLines(const std::string& out) {
  std::vector<Object> objects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Object object;
    EXPECT_TRUE(ParseObject(line, object)) << line;
    // The lookup adds an empty event when the line has none, so such a line is reported as
    // undocumented instead of throwing.
    const auto documented = kDocumentedFields.find(object["event"]);
    if (documented == kDocumentedFields.end()) {
      ADD_FAILURE() << "undocumented event: " << line;
      continue;
    }
    std::set<std::string> keys;
    for (const auto& [key, value] : object)
      keys.insert(key);
    // The sets must be equal, so a missing field fails as well as an extra one. The check does not
    // stop the test, and the object is still returned to the caller.
    EXPECT_EQ(keys, documented->second) << line;
    objects.push_back(object);
  }
  return objects;
}

// An empty serial selects the event for every instrument. The event is compared first because exit
// lines carry no serial, and looking it up there would throw.
std::vector<Object> Events(const std::vector<Object>& objects, const std::string& event, const std::string& serial) {
  std::vector<Object> found;
  for (const Object& object : objects) {
    if (object.at("event") == event && (serial.empty() || object.at("serial") == serial))
      found.push_back(object);
  }
  return found;
}

// A file that cannot be opened gives an empty result, the same as an empty file. The version test
// relies on this to show that a refused update sent nothing.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Holds the simulated instruments of a test on the private bus that the base class provides. Tests
// call Plug first, then run the program and compare its lines with the entries of m_instruments by
// serial number.
class CliProgramTest : public TestSupport::BusTest {
protected:
  struct Instrument {
    // The image member is the path of the file where the simulator saves what it receives, not the
    // data itself.
    std::string name, serial, image;
    std::unique_ptr<E2E::CSimProcess> sim;
  };

  // Plugs in instruments ot1..otN, serials OT-10000k, each saving what it receives.
  void Plug(int count, const std::map<int, std::vector<std::string>>& extra = {}) {
    // Numbering starts at 1 on every call, so a second call reuses ot1 and OT-100001. Whoever
    // calls it again within a test has to clear m_instruments first.
    for (int k = 1; k <= count; ++k) {
      Instrument instrument;
      instrument.name = "ot" + std::to_string(k);
      instrument.serial = "OT-10000" + std::to_string(k);
      instrument.image = m_bus.GetPath() + "/received-" + instrument.name;
      instrument.sim = std::make_unique<E2E::CSimProcess>(ORLA_TESSA_SIM);
      std::vector<std::string> options{"--name=" + instrument.name, "--serial=" + instrument.serial,
                                       "--save-image=" + instrument.image, "--reboot-delay=200"};
      // The extra options come after the defaults, so a test can give --reboot-delay again with
      // its own value.
      if (extra.count(k))
        options.insert(options.end(), extra.at(k).begin(), extra.at(k).end());
      ASSERT_TRUE(instrument.sim->Start(options)) << instrument.sim->Output();
      m_instruments.push_back(std::move(instrument));
    }
  }

  std::string PathOf(const Instrument& instrument) const {
    return m_bus.GetPath() + "/" + kClassFolder + "/" + instrument.name;
  }

  std::vector<Instrument> m_instruments;
};

// All eight updates run inside one process and their lines may mix, so the checks pick out the
// lines of one serial number and look at the order within those.
TEST_F(CliProgramTest, EightInstrumentsAtOnceEachGetTheImageAndComeBackUnderTheirOwnPath) {
  Plug(8);
  const CliRun run = RunCli({"update", "--all", "--json"});
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const std::vector<Object> lines = JsonLines(run.out);
  const std::vector<std::uint8_t> carried = LoadCarriedImage();
  // Without this check an empty carried image would compare equal to a save file that was never
  // written.
  ASSERT_FALSE(carried.empty());
  for (const Instrument& instrument : m_instruments) {
    const auto done = Events(lines, "done", instrument.serial);
    ASSERT_EQ(done.size(), 1u) << instrument.serial;
    EXPECT_EQ(done[0].at("os_version"), "v1.12");
    EXPECT_EQ(done[0].at("os_build"), "228");
    EXPECT_EQ(done[0].at("path"), PathOf(instrument));
    EXPECT_TRUE(Events(lines, "failed", instrument.serial).empty());
    // The found event tells the version before the update, here v1.10, while the done event above
    // tells the one after it.
    EXPECT_EQ(Events(lines, "found", instrument.serial).at(0).at("os_version"), "v1.10");
    std::vector<std::string> phases;
    for (const Object& phase : Events(lines, "phase", instrument.serial))
      phases.push_back(phase.at("phase"));
    EXPECT_EQ(phases, (std::vector<std::string>{"rebooting-to-update", "erasing", "sending", "restarting",
                                                "waiting-for-reboot"}));
    EXPECT_EQ(Events(lines, "progress", instrument.serial).back().at("percent"), "100");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images; the message
    // names the serial number instead.
    EXPECT_TRUE(ReadFile(instrument.image) == carried) << instrument.serial;
  }
  EXPECT_EQ(lines.back().at("event"), "exit");
  EXPECT_EQ(lines.back().at("status"), "0");

  // What the instruments themselves say now.
  const std::vector<Object> listed = JsonLines(RunCli({"list", "--json"}).out);
  // This listing comes from a new process that has to ask the instruments again, so it confirms
  // the result independently of what the update reported about itself.
  for (const Instrument& instrument : m_instruments) {
    const auto entry = Events(listed, "instrument", instrument.serial);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].at("os_version"), "v1.12");
    EXPECT_EQ(entry[0].at("os_build"), "228");
    EXPECT_EQ(entry[0].at("mode"), "os");
    EXPECT_EQ(entry[0].at("packet_size"), "512");
    EXPECT_EQ(entry[0].at("path"), PathOf(instrument));
  }
}

TEST_F(CliProgramTest, OneUnpluggedAndOneRefusingItsEraseFailAloneTheOtherSixFinish) {
  // The two faults strike at different stages: ot3 leaves the bus while data blocks are being
  // sent, and ot6 refuses the erase that comes before them.
  Plug(8, {{3, {"--fault=CITDataBlock#100:leave"}}, {6, {"--fault=CITEraseBlock:fail"}}});
  const CliRun run = RunCli({"update", "--all", "--json"});
  // One failure is enough for status 1, even though six of the eight updates succeed.
  EXPECT_EQ(run.status, 1) << run.err << run.out;
  const std::vector<Object> lines = JsonLines(run.out);
  const std::vector<std::uint8_t> carried = LoadCarriedImage();
  for (const Instrument& instrument : m_instruments) {
    const bool faulty = instrument.name == "ot3" || instrument.name == "ot6";
    EXPECT_EQ(Events(lines, "done", instrument.serial).size(), faulty ? 0u : 1u) << instrument.serial;
    // For a faulty instrument the saved data has to differ from the carried image, whether it is
    // cut short or missing altogether.
    EXPECT_EQ(ReadFile(instrument.image) == carried, !faulty) << instrument.serial;
  }
  const auto unplugged = Events(lines, "failed", "OT-100003");
  ASSERT_EQ(unplugged.size(), 1u);
  EXPECT_EQ(unplugged[0].at("reason"), "update-failed");
  EXPECT_EQ(unplugged[0].at("text"), "ERROR: Lost contact with instrument");
  const auto refused = Events(lines, "failed", "OT-100006");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].at("reason"), "update-failed");
  EXPECT_EQ(refused[0].at("text"), "ERROR: Synth refused to erase block 0: 1");
  EXPECT_EQ(lines.back().at("status"), "1");
}

TEST_F(CliProgramTest, EveryExitStatus) {
  // No instrument.
  for (const auto& args : {std::vector<std::string>{"list"}, {"update"}, {"update", "--all", "--json"}}) {
    // The bus must still be empty for these runs, so they have to stay ahead of the call to Plug
    // further down.
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 3) << args[0] << run.err;
    EXPECT_NE(run.err.find("Please connect your Orla Tessa to the USB port."), std::string::npos) << run.err;
  }
  // Bad arguments.
  for (const auto& args : {std::vector<std::string>{}, {"frobnicate"}, {"update", "--all", "--serial", "X"}}) {
    const CliRun run = RunCli(args);
    // Bad arguments win over a missing instrument: the bus is empty here too, yet the status is 2
    // and not 3.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("Try 'orla-tessa-cli --help'."), std::string::npos) << run.err;
  }
  // People read the window's texts in their language; JSON stays English.
  CliTest::CliRunOptions german;
  german.env = {"LANG=de_DE.UTF-8", "LANGUAGE=de"};
  const CliRun translated = RunCli({"update"}, german);
  EXPECT_EQ(translated.status, 3);
  // The translated sentence itself is not compared. It is enough that the English one is gone and
  // the product name remains, so a change to the translation does not break the test.
  EXPECT_EQ(translated.err.find("Please connect"), std::string::npos) << translated.err;
  EXPECT_NE(translated.err.find("Orla Tessa"), std::string::npos) << translated.err;
  const CliRun english = RunCli({"update", "--json"}, german);
  EXPECT_NE(english.err.find("Please connect your Orla Tessa to the USB port."), std::string::npos) << english.err;

  EXPECT_EQ(RunCli({"version"}).status, 0);
  EXPECT_EQ(RunCli({"--help"}).status, 0);

  // These three serve the rest of the test. The long restart of ot2 leaves time for the interrupt
  // at the end, the fault of ot3 damages a version answer, and having several connected makes a
  // bare update ambiguous.
  Plug(3, {{2, {"--reboot-delay=3000"}}, {3, {"--fault=CtrlGetVersion#1:bad-crc"}}});
  // One whose answer to the questions of its arrival is damaged: no update can start.
  const CliRun damaged = RunCli({"update", "--serial", "OT-100003", "--json"});
  EXPECT_EQ(damaged.status, 1) << damaged.err << damaged.out;
  const auto refusal = Events(JsonLines(damaged.out), "failed", "OT-100003");
  ASSERT_EQ(refusal.size(), 1u) << damaged.out;
  EXPECT_EQ(refusal[0].at("reason"), "update-failed");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the text open.
  EXPECT_EQ(refusal[0].at("text").rfind("CtrlProtocol::OnError", 0), 0u) << refusal[0].at("text");

  // Several and none named; one named that is not there.
  EXPECT_EQ(RunCli({"update"}).status, 2);
  const CliRun missing = RunCli({"update", "--serial", "OT-999999"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("OT-999999"), std::string::npos);

  // Held by another program.
  {
    // The test process itself takes hold of ot1. The list command has to fail as well as the
    // update, although it names no instrument.
    const Platform::DeviceHandle held = Platform::OpenDevice(PathOf(m_instruments[0]), Platform::OpenMode::Overlapped);
    ASSERT_NE(held, Platform::InvalidDevice);
    for (const auto& args : {std::vector<std::string>{"update", "--serial", "OT-100001"}, {"list"}}) {
      const CliRun run = RunCli(args);
      EXPECT_EQ(run.status, 4) << args[0] << run.err;
      EXPECT_NE(run.err.find("ERROR: Unable to open Orla Tessa: Device already opened by another application"),
                std::string::npos)
          << run.err;
    }
    Platform::CloseDevice(held);
  }

  // Interrupted while the instrument restarts: nobody can answer the question, so it stops.
  CliTest::CliRunOptions interrupt;
  // This looks at the raw output, so it depends on the program writing no space after the colon.
  // RunCli sends the interrupt as soon as the phase line has arrived.
  interrupt.interruptWhen = [](const std::string& out) {
    return out.find("\"phase\":\"rebooting-to-update\"") != std::string::npos;
  };
  const CliRun stopped = RunCli({"update", "--serial", "OT-100002", "--json"}, interrupt);
  EXPECT_EQ(stopped.status, 5) << stopped.err << stopped.out;
  const std::vector<Object> lines = JsonLines(stopped.out);
  const auto failed = Events(lines, "failed", "OT-100002");
  ASSERT_EQ(failed.size(), 1u) << stopped.out;
  EXPECT_EQ(failed[0].at("reason"), "interrupted");
  // Even an interrupted run ends its output with an exit line, and the status in it agrees with
  // that of the process.
  EXPECT_EQ(lines.back().at("status"), "5");
}

TEST_F(CliProgramTest, CtrlCOnATerminalAsksOnceAsTheWindowDoes) {
  Plug(1, {{1, {"--reboot-delay=800"}}});
  // The order of the cases matters. Answering y stops the update before it is complete, so the
  // second run still has one to do. After n the carried OS is installed, and another run without
  // --allow-reinstall would be turned down.
  struct Case {
    const char* answer;
    int status;
    const char* last;
  } cases[] = {{"y\n", 5, "OT-100001  Sending update..."}, {"n\n", 0, "Update completed successfully."}};
  for (const Case& c : cases) {
    CliTest::CliRunOptions options;
    // RunCli types an answer only on a pseudo-terminal; otherwise standard input is /dev/null and
    // nobody could reply.
    options.terminal = true;
    options.env = {"NO_COLOR=1"};
    options.interruptWhen = [](const std::string& out) { return out.find("Sending update...") != std::string::npos; };
    options.askedText = "Update is in progress. Are you sure you want to quit? [y/N]";
    options.answer = c.answer;
    // The instrument may still be restarting from the case before.
    const CliRun run = RunCli({"update", "--wait"}, options);
    EXPECT_EQ(run.status, c.status) << c.answer << run.err << run.out;
    EXPECT_NE(run.err.find(options.askedText), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.last), std::string::npos) << run.out;
  }
}

TEST_F(CliProgramTest, InstrumentStringsAreEscapedInJsonAndHarmlessOnATerminal) {
  // The two strings hold quotes, a control byte, a colour sequence and a sequence that sets a
  // terminal's title, ended by the bell character.
  const std::string serial = "OT-\"7\"\x01\x1b[31mX";
  const std::string product = "Orla \"Tessa\"\x1b]0;pwned\x07\t";
  E2E::CSimProcess sim(ORLA_TESSA_SIM);
  ASSERT_TRUE(sim.Start({"--name=odd", "--serial=" + serial, "--product=" + product, "--reboot-delay=200"}))
      << sim.Output();

  const CliRun json = RunCli({"list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The raw text is checked first because the parser would accept other spellings of the same
  // character. The parsed line then shows that the escapes decode to exactly the bytes the
  // instrument gave.
  EXPECT_NE(json.out.find("\"serial\":\"OT-\\\"7\\\"\\u0001\\u001b[31mX\""), std::string::npos) << json.out;
  const auto listed = Events(JsonLines(json.out), "instrument", serial);
  ASSERT_EQ(listed.size(), 1u) << json.out;
  EXPECT_EQ(listed[0].at("product"), product);

  const CliRun human = RunCli({"list"});
  ASSERT_EQ(human.status, 0);
  EXPECT_EQ(human.out.find('\x1b'), std::string::npos) << human.out;
  EXPECT_EQ(human.out.find('\x01'), std::string::npos) << human.out;
  // Whole sequences disappear, not just the escape byte: the serial number loses its [31m and ends
  // in X, and the product loses the title text along with the bell.
  EXPECT_NE(human.out.find("OT-\"7\"X\tOrla \"Tessa\"\t"), std::string::npos) << human.out;

  // Updated by that serial number, through its restarts.
  const CliRun update = RunCli({"update", "--serial", serial, "--json"}, {});
  EXPECT_EQ(update.status, 0) << update.err << update.out;
  EXPECT_EQ(Events(JsonLines(update.out), "done", serial).size(), 1u);
}

TEST_F(CliProgramTest, ATerminalGetsLinesRedrawnInPlaceAPipePlainLines) {
  Plug(2);
  const CliRun piped = RunCli({"update", "--all"});
  ASSERT_EQ(piped.status, 0) << piped.err << piped.out;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
  for (const Instrument& instrument : m_instruments) {
    std::vector<std::string> lines;
    std::istringstream in(piped.out);
    for (std::string line; std::getline(in, line);) {
      // Cuts off the serial number, the colon and the space, so "OT-100001: Your current OS is
      // v1.10." is kept as the sentence alone.
      if (line.rfind(instrument.serial + ": ", 0) == 0)
        lines.push_back(line.substr(instrument.serial.size() + 2));
    }
    // The arrival, five phases, at most ten lines of each phase's progress, the outcome.
    EXPECT_GE(lines.size(), 7u + 10u);
    // The seven fixed lines are one arrival, five phases and one outcome. With 10 to 20 lines of
    // progress, an instrument has between 17 and 27 in all.
    EXPECT_LE(lines.size(), 7u + 20u);
    EXPECT_EQ(lines.front(), "Your current OS is v1.10.");
    EXPECT_EQ(lines.back(), "Update completed successfully.");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("Sending update... 50%", 0) == 0; }),
              lines.end())
        << piped.out;
  }

  // NO_COLOR takes away the colours but not the redrawing, so the cursor sequences are expected in
  // both rounds.
  for (const bool colour : {true, false}) {
    CliTest::CliRunOptions terminal;
    terminal.terminal = true;
    if (!colour)
      terminal.env = {"NO_COLOR=1"};
    // They run the carried OS already: installed again.
    const CliRun shown = RunCli({"update", "--all", "--allow-reinstall"}, terminal);
    ASSERT_EQ(shown.status, 0) << shown.err << shown.out;
    // Two lines, drawn and then redrawn from the first: up two, clear, line, clear, line.
    EXPECT_NE(shown.out.find("\x1b[2A\r\x1b[2KOT-10000"), std::string::npos) << shown.out;
    for (const char* serial : {"OT-100001", "OT-100002"})
      EXPECT_NE(shown.out.find(std::string("\r\x1b[2K") + serial + "  Sending update...  "), std::string::npos)
          << shown.out;
    // The comparison works both ways: the green sequence must appear in the round with colour and
    // must be absent from the other.
    EXPECT_EQ(shown.out.find("\x1b[32m") != std::string::npos, colour) << shown.out;
    EXPECT_NE(shown.out.find("Update completed successfully."), std::string::npos);
    EXPECT_EQ(shown.out.find("Your current OS is v1.10.\r\n"), std::string::npos) << "no plain lines";
  }
}

} // namespace

// Nothing stops to ask on the command line: the same or a newer OS is kept unless an option allows
// replacing it; an older one is replaced.
TEST_F(CliProgramTest, TheVersionQuestionsTakeTheSafeAnswerUnlessAnOptionAllowsOtherwise) {
  struct Case {
    std::vector<std::string> os;
    std::vector<std::string> options;
    bool updated;
    // Null where the update goes ahead. The text is read only when updated is false, so a row that
    // expects a refusal must supply it.
    const char* question;
  };
  // The simulator takes the version as a whole number, so 112 stands for v1.12 and 120 for v1.20.
  // Version 112 with build 228 is exactly what the program carries. The second row shows that
  // --yes alone does not permit installing the same OS again.
  const Case cases[] = {
      {{"--os-version=110"}, {}, true, nullptr},
      {{"--os-version=112", "--os-build=228"},
       {"--yes"},
       false,
       "Your Orla Tessa already runs OS v1.12. Install it again?"},
      {{"--os-version=112", "--os-build=228"}, {"--allow-reinstall"}, true, nullptr},
      {{"--os-version=120"},
       {},
       false,
       "Your Orla Tessa runs OS v1.20, which is newer than OS v1.12 that this program installs. Replace it "
       "with the older OS v1.12?"},
      {{"--os-version=120"}, {"--yes", "--allow-older"}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os.front() + (c.options.empty() ? "" : " " + c.options.front()));
    // Every row saves to the same path, so an image left by an earlier successful row would make a
    // refused update look as if it had sent data.
    std::filesystem::remove(m_bus.GetPath() + "/received-ot1");
    Plug(1, {{1, c.os}});
    std::vector<std::string> args{"update", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliRun run = RunCli(args);
    // An update held back by a version question counts as a failure, with status 1 and a failed
    // event, not as a success with nothing to do.
    EXPECT_EQ(run.status, c.updated ? 0 : 1) << run.err << run.out;
    const std::vector<Object> lines = JsonLines(run.out);
    EXPECT_EQ(Events(lines, "done", "OT-100001").size(), c.updated ? 1u : 0u);
    if (!c.updated) {
      const auto failed = Events(lines, "failed", "OT-100001");
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].at("text"), std::string(c.question) + " The update was not started.");
      EXPECT_TRUE(ReadFile(m_instruments.back().image).empty());
    }
    // Lets go of this row's instrument before the next row plugs in another with the same name and
    // serial number.
    m_instruments.clear();
  }
}

// history prints the journal (with --json its lines as they stand), and report writes the report of
// an instrument's last failed update, from the state folder, with no instrument needed.
TEST_F(CliProgramTest, HistoryAndTheReportOfTheLastFailedUpdate) {
  // The state folder lies under the test's own bus root, which keeps the journal of the user
  // running the tests out of it. Every run below has to be given these options to see the same
  // journal.
  const std::string state = m_bus.GetPath() + "/state";
  CliTest::CliRunOptions options;
  options.env = {"XDG_STATE_HOME=" + state};
  // Nothing recorded yet.
  const CliRun empty = RunCli({"history"}, options);
  // An empty history is a success. Standard output stays empty for scripts, and the notice with
  // the journal's path goes to standard error.
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("no update is recorded in " + state + "/orla-tessa-update/journal.jsonl"), std::string::npos)
      << empty.err;
  EXPECT_EQ(RunCli({"report", "--serial", "OT-100001", state + "/none.txt"}, options).status, 6);

  Plug(2, {{1, {"--fault=CITEraseBlock:fail"}}});
  const CliRun update = RunCli({"update", "--all", "--json"}, options);
  ASSERT_EQ(update.status, 1) << update.err << update.out;

  const CliRun json = RunCli({"history", "--json"}, options);
  ASSERT_EQ(json.status, 0) << json.err;
  std::ifstream journal(state + "/orla-tessa-update/journal.jsonl", std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(json.out, lines) << "the journal's lines as they stand";
  // One update of two instruments leaves two lines, one for the failure of ot1 and one for the
  // success of ot2.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);

  const CliRun human = RunCli({"history", "--serial", "OT-100001"}, options);
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(std::count(human.out.begin(), human.out.end(), '\n'), 1) << human.out;
  // The match begins at a tab, so whatever stands before it on the line is left open. The pair
  // 112/228 is the carried OS, v1.12 build 228.
  EXPECT_NE(human.out.find("\tOT-100001\tOrla Tessa\tfailed\t110/201\t-\t112/228\t"
                           "ERROR: Synth refused to erase block 0: 1\n"),
            std::string::npos)
      << human.out;

  const std::string file = state + "/for-support.txt";
  const CliRun report = RunCli({"report", "--serial", "OT-100001", file}, options);
  ASSERT_EQ(report.status, 0) << report.err;
  const std::vector<std::uint8_t> written = ReadFile(file);
  const std::string text(written.begin(), written.end());
  // For the program, toolkit and system only the start of the line is fixed, because the rest
  // depends on the machine and the build.
  for (const char* part : {"Serial number     OT-100001\n", "Result            failed\n",
                           "Failure           ERROR: Synth refused to erase block 0: 1\n",
                           "Program           orla-tessa-cli ", "Toolkit           wxWidgets ", "System            ",
                           "    Serial number: OT-100001\n", "Last packets, oldest first"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // The same report on standard output.
  EXPECT_EQ(RunCli({"report", "--serial", "OT-100001", "-"}, options).out, text);
  // The instrument that finished has nothing to report; a file that cannot be written is said.
  const CliRun none = RunCli({"report", "--serial", "OT-100002", file}, options);
  EXPECT_EQ(none.status, 6);
  EXPECT_NE(none.err.find("no report of a failed update of OT-100002"), std::string::npos) << none.err;
  // The report for this serial number was written above, so status 7 here is due to the path: the
  // program does not create the missing folders.
  EXPECT_EQ(RunCli({"report", "--serial", "OT-100001", state + "/no/such/folder/r.txt"}, options).status, 7);
}
