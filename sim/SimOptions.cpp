/*
 * Reads the simulator's command line into SimProgramOptions and writes its help text. One table,
 * built by Options(), holds the name, argument, help and setter of each option; ParseSimOptions
 * looks names up in it and SimOptionsHelp prints it, so both follow from the same rows. A setter
 * checks and stores a single value and gives a reason when it refuses. Rules that span several
 * options are left to CheckConsistency, which runs after the last argument. CheckWritablePath
 * stands apart and tests an output path by creating a file next to it.
 */
#include "sim/SimOptions.h"

#include "sim/CSimUpdateMemory.h"
#ifndef _WIN32
#include "platform/linux/VirtualBus.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace Sim {

namespace {

constexpr std::uint32_t kU16Max = 0xFFFF;
constexpr std::uint32_t kU8Max = 0xFF;
constexpr std::uint32_t kMaxRebootDelayMs = 3600 * 1000;
constexpr std::uint32_t kProtocolSlots = 11;

#ifdef _WIN32
// Under Windows the instrument sits behind the stand-in driver (tests/windows/standin), which
// numbers its instruments itself: a name only labels one, and there is no bus root.
bool IsBusDeviceName(const std::string& name) { return !name.empty(); }
std::string BusRootText() { return "none under Windows"; }
#else
bool IsBusDeviceName(const std::string& name) { return Platform::VirtualBus::IsDeviceName(name); }
std::string BusRootText() { return Platform::VirtualBus::BusRoot(); }
#endif

// Decimal, or hexadecimal after 0x.
bool ParseUnsigned(const std::string& text, std::uint32_t max, std::uint32_t& value) {
  // The text must be longer than the prefix: a bare 0x is handled as decimal and then refused for
  // its x. A leading zero means nothing special, so 010 is ten.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Signs, spaces and a second 0x, which strtoull would accept, are stopped here.
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno != 0 || parsed > max)
    return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// Empty parts are kept so that callers can refuse them: "2,,7" gives three parts. An empty text
// gives none at all.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    parts.push_back(part);
  // getline yields nothing after a closing separator, so "1," would look like one part; the empty
  // second part is added by hand.
  if (!text.empty() && text.back() == separator)
    parts.emplace_back();
  return parts;
}

using Setter = std::function<bool(const std::string& value, SimProgramOptions&, std::string& error)>;

// One row of the option table. The setter gets an empty value for a switch, returns false with a
// reason when it refuses, and leaves it to ParseSimOptions to put the option's name in front of
// that reason.
struct OptionSpec {
  const char* name;
  const char* argument; // nullptr: a switch
  const char* help;
  Setter set;
};

// Makes a setter for a numeric option. store sees only numbers up to max, which is why the rows
// with kU16Max may cast to 16 bits. Both arguments are captured by copy, because the setter
// outlives this call in the table.
Setter Number(std::uint32_t max, std::function<void(SimProgramOptions&, std::uint32_t)> store) {
  return [max, store](const std::string& value, SimProgramOptions& options, std::string& error) {
    std::uint32_t number = 0;
    if (!ParseUnsigned(value, max, number)) {
      error = "'" + value + "' is not a number from 0 to " + std::to_string(max);
      return false;
    }
    store(options, number);
    return true;
  };
}

Setter Switch(std::function<void(SimProgramOptions&)> store) {
  return [store](const std::string&, SimProgramOptions& options, std::string&) {
    store(options);
    return true;
  };
}

// Replaces the whole list, so the last --protocols counts. "2,6:3" becomes index 2 with version 1
// and index 6 with version 3, in the order given. The options change only after every item has
// passed.
bool SetProtocols(const std::string& value, SimProgramOptions& options, std::string& error) {
  std::vector<SimProtocolEntry> list;
  if (value != "none") {
    for (const std::string& item : Split(value, ',')) {
      const auto colon = item.find(':');
      std::uint32_t index = 0, version = 1;
      if (!ParseUnsigned(item.substr(0, colon), kProtocolSlots - 1, index) ||
          (colon != std::string::npos && !ParseUnsigned(item.substr(colon + 1), kU8Max, version))) {
        error = "protocol '" + item + "' is not INDEX[:VERSION] with an index from 0 to 10";
        return false;
      }
      list.push_back({static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(version)});
    }
  }
  options.instrument.updateProtocols = list;
  return true;
}

bool SetDisplay(const std::string& value, SimProgramOptions& options, std::string& error) {
  const auto parts = Split(value, ',');
  std::uint32_t first = 0, second = 0;
  // The count is tested first, so parts[0] and parts[1] exist when they are read. "1," fails
  // because its second part is empty.
  if (parts.size() != 2 || !ParseUnsigned(parts[0], kU8Max, first) || !ParseUnsigned(parts[1], kU8Max, second)) {
    error = "'" + value + "' is not two capabilities C0,C1 from 0 to 255";
    return false;
  }
  options.instrument.displayCapability0 = static_cast<std::uint8_t>(first);
  options.instrument.displayCapability1 = static_cast<std::uint8_t>(second);
  return true;
}

bool SetName(const std::string& value, SimProgramOptions& options, std::string& error) {
  if (!IsBusDeviceName(value)) {
    error = "'" + value + "' is not a bus device name ([A-Za-z0-9._-], 1 to 64, no leading dot)";
    return false;
  }
  options.instrument.deviceName = value;
  return true;
}

// A string descriptor holds at most 126 UTF-16 units; an empty one would leave the host nothing to
// tell this instrument from another by.
bool SetDescriptorString(std::string SimInstrumentConfig::*field, const std::string& value, SimProgramOptions& options,
                         std::string& error) {
  // Two header bytes and 126 units of two bytes make 254, the most that fits the descriptor's
  // one-byte length; 127 units would need 256.
  constexpr std::size_t kMaxUnits = 126;
  if (value.empty() || value.size() > kMaxUnits) {
    error = "'" + value + "' must be 1 to " + std::to_string(kMaxUnits) + " characters";
    return false;
  }
  options.instrument.*field = value;
  return true;
}

// Appends where the other setters overwrite, which makes --fault repeatable. The faults keep the
// order of the command line.
bool AddFault(const std::string& value, SimProgramOptions& options, std::string& error) {
  SimFault fault;
  if (!ParseSimFault(value, fault, error))
    return false;
  options.instrument.faults.push_back(fault);
  return true;
}

bool SetPath(std::string SimProgramOptions::*field, const std::string& value, SimProgramOptions& options,
             std::string& error) {
  if (value.empty()) {
    error = "the path must not be empty";
    return false;
  }
  options.*field = value;
  return true;
}

const std::vector<OptionSpec>& Options() {
  using O = SimProgramOptions;
  // Built on the first call and constant after that, so ParseSimOptions can hold a pointer to a
  // row. The row order is the order of the help text. Defaults named in the help are plain text
  // and must be changed along with those in SimInstrumentConfig.
  static const std::vector<OptionSpec> options = {
      {"help", nullptr, "show this help and exit (also -h)", Switch([](O& o) { o.help = true; })},
      {"version", nullptr, "show the program's version and exit", Switch([](O& o) { o.version = true; })},
      {"name", "NAME", "device name on the bus (default orla-tessa)", SetName},
      {"serial", "TEXT", "serial number it reports (default OT-000001)",
       [](const std::string& v, O& o, std::string& e) {
         return SetDescriptorString(&SimInstrumentConfig::serialNumber, v, o, e);
       }},
      {"product", "TEXT", "product name it reports (default Orla Tessa)",
       [](const std::string& v, O& o, std::string& e) {
         return SetDescriptorString(&SimInstrumentConfig::product, v, o, e);
       }},
      {"os-version", "N", "OS version it runs, in hundredths (default 110: v1.10)",
       Number(kU16Max, [](O& o, std::uint32_t n) { o.instrument.osVersion = static_cast<std::uint16_t>(n); })},
      {"os-build", "N", "build of that OS (default 201)",
       Number(kU16Max, [](O& o, std::uint32_t n) { o.instrument.osBuild = static_cast<std::uint16_t>(n); })},
      {"boot-version", "N", "boot and update firmware version (default 105)",
       Number(kU16Max, [](O& o, std::uint32_t n) { o.instrument.bootVersion = static_cast<std::uint16_t>(n); })},
      {"boot-build", "N", "boot and update firmware build (default 12)",
       Number(kU16Max, [](O& o, std::uint32_t n) { o.instrument.bootBuild = static_cast<std::uint16_t>(n); })},
      {"update-mode", nullptr, "start in update mode", Switch([](O& o) { o.instrument.startInUpdateMode = true; })},
      {"no-os", nullptr, "hold no valid OS: starts and stays in update mode until an image installs",
       Switch([](O& o) { o.instrument.noValidOs = true; })},
      {"reboot-delay", "MS", "time off the bus when it restarts (default 1500)",
       Number(kMaxRebootDelayMs, [](O& o, std::uint32_t n) { o.instrument.rebootDelayMs = n; })},
      {"packet-size", "N", "maximum packet size it reports, 0 to 49152 (default 512)",
       Number(SimInstrumentConfig::kMaxPacketSizeLimit, [](O& o, std::uint32_t n) { o.instrument.maxPacketSize = n; })},
      {"memory-address", "N", "address of the update memory (default 0x100000)",
       Number(UINT32_MAX, [](O& o, std::uint32_t n) { o.instrument.memoryAddress = n; })},
      {"memory-size", "N", "size of the update memory in bytes (default 0x100000)",
       Number(SimInstrumentConfig::kMaxMemorySize, [](O& o, std::uint32_t n) { o.instrument.memorySize = n; })},
      {"erase-block", "N", "erase block size in bytes (default 0x10000)",
       Number(UINT32_MAX, [](O& o, std::uint32_t n) { o.instrument.eraseBlockSize = n; })},
      {"protocols", "LIST",
       "protocols listed, and the only ones served, in update mode: INDEX[:VERSION],... "
       "or none (default 2,6,7; in its OS it serves 6,7)",
       SetProtocols},
      {"display", "C0,C1", "display capabilities of targets 0 and 1 (default 1,0)", SetDisplay},
      {"restart-build", "N", "after installing an image, come back with this build instead of the image's",
       Number(kU16Max,
              [](O& o, std::uint32_t n) {
                // A flag of its own is needed because 0 is a valid build number and cannot stand
                // for "not given".
                o.instrument.overrideRestartBuild = true;
                o.instrument.restartBuild = static_cast<std::uint16_t>(n);
              })},
      {"never-reboot", nullptr, "ignore CtrlReboot: never leave the bus for it",
       Switch([](O& o) { o.instrument.neverReboot = true; })},
      {"fault", "MESSAGE[#N]:ACTION",
       "fault at MESSAGE (its N-th time only, from 1): no-reply, fail[=RESULT], "
       "bad-crc, wrong-type, leave, delay=MS; repeatable (see Faults below)",
       AddFault},
      {"trace", nullptr,
       "print every packet and bus request in and out, decoded and time-stamped, one line "
       "each (to standard error)",
       Switch([](O& o) { o.trace = true; })},
      {"status-file", "PATH", "keep the instrument's state in PATH (key=value lines), rewritten on every change",
       [](const std::string& v, O& o, std::string& e) { return SetPath(&O::statusFile, v, o, e); }},
      {"save-image", "PATH", "write the received image to PATH when a transfer ends with the right checksum",
       [](const std::string& v, O& o, std::string& e) { return SetPath(&O::saveImage, v, o, e); }},
  };
  return options;
}

// Checks values against each other, which has to wait until all options are in, as they may come
// in any order. The order of the tests matters: the block size must be known to be non-zero before
// the remainder is taken.
bool CheckConsistency(const SimInstrumentConfig& config, std::string& error) {
  if (config.eraseBlockSize == 0) {
    error = "--erase-block must not be 0";
    return false;
  }
  if (config.memorySize == 0) {
    error = "--memory-size must not be 0";
    return false;
  }
  // The end may be exactly 2^32, one past the last address: 0xFFF00000 + 0x100000 passes, one byte
  // more does not. The sum is done in 64 bits because in 32 it would wrap to 0.
  if (static_cast<std::uint64_t>(config.memoryAddress) + config.memorySize > UINT32_MAX + std::uint64_t(1)) {
    error = "the update memory must end within 32-bit addresses";
    return false;
  }
  // The remainder test below would refuse this too; testing it here gives a clearer reason.
  if (config.eraseBlockSize > config.memorySize) {
    error = "--erase-block (" + std::to_string(config.eraseBlockSize) + ") must not be larger than --memory-size (" +
            std::to_string(config.memorySize) + ")";
    return false;
  }
  if (config.memorySize % config.eraseBlockSize != 0) {
    error = "--memory-size (" + std::to_string(config.memorySize) + ") must be a whole number of erase blocks (" +
            std::to_string(config.eraseBlockSize) + " bytes each)";
    return false;
  }
  return true;
}

} // namespace

// Applies arguments from left to right, so a later option overrides an earlier one of the same
// name, except --fault, which adds up. Values are stored as they are read: after a false return,
// options still holds what came before the refused argument.
bool ParseSimOptions(const std::vector<std::string>& args, SimProgramOptions& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      error = "unexpected argument '" + arg + "'";
      return false;
    }
    // The first '=' splits name from value, and later ones belong to the value:
    // "--fault=CITDataBlock:fail=7" gives fault and CITDataBlock:fail=7.
    const auto equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* spec = nullptr;
    for (const auto& candidate : Options()) {
      if (name == candidate.name)
        spec = &candidate;
    }
    if (!spec) {
      error = "unknown option '--" + name + "'";
      return false;
    }
    std::string value;
    if (!spec->argument) {
      if (equals != std::string::npos) {
        error = "option '--" + name + "' takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like. Moving i on keeps the loop from reading it
      // again as an option.
      value = args[++i];
    } else {
      error = "option '--" + name + "' needs a value " + spec->argument;
      return false;
    }
    std::string reason;
    if (!spec->set(value, options, reason)) {
      error = "--" + name + ": " + reason;
      return false;
    }
  }
  return CheckConsistency(options.instrument, error);
}

std::string SimOptionsHelp(const std::string& programName) {
  std::string text = "Usage: " + programName + " [OPTION]...  plugs a simulated Orla Tessa into the virtual USB bus\n";
  for (const auto& spec : Options()) {
    std::string left = std::string("  --") + spec.name;
    if (spec.argument)
      left += std::string("=") + spec.argument;
    // Help texts start after 30 characters: "  --serial=TEXT" has 15 and gets 15 spaces. A left
    // side that is too long gets a single space.
    if (left.size() < 30)
      left.resize(30, ' ');
    else
      left += ' ';
    text += left + spec.help + "\n";
  }
  text += "MESSAGE is one of:";
  // Relies on DisplayProgress being the last enumerator and on values without gaps; a message
  // added after it would be left out here.
  for (int m = 0; m <= static_cast<int>(SimMessage::DisplayProgress); ++m)
    text += std::string(" ") + GetSimMessageInfo(static_cast<SimMessage>(m)).name;
  text += "\n";
  text += R"(
Faults: --fault=MESSAGE[#N]:ACTION[=VALUE]. Without #N the fault hits every MESSAGE that arrives;
with #N only the N-th, counted from 1 over the life of the program (restarts do not reset it).
  no-reply        acts on the request, sends no answer
  fail[=RESULT]   does nothing and answers with RESULT (1 to 65535, default 1); a message without
                  a result says no its own way (no version, no memory, no display)
  bad-crc         acts, answers with a damaged CRC
  wrong-type      acts, answers with the answer to another request of the same protocol
  leave           leaves the bus right there, without acting or answering, and comes back after
                  --reboot-delay in the mode it left (the only fault for messages without answer)
  delay=MS        acts, answers MS milliseconds later (0 to 3600000)
Results in its answers: 0 done, 1 the default of fail, and:
)";
  struct ResultText {
    std::uint16_t code;
    const char* text;
  };
  static const ResultText kResults[] = {
      {SimResult::kNoSuchBlock, "no erase block of that number"},
      {SimResult::kUnsupportedDestination, "destination is not 0, the update memory"},
      {SimResult::kOutOfRange, "address range (or a read) not inside the update memory"},
      {SimResult::kNotErased, "a block of the range is not erased, or was written since"},
      {SimResult::kNoTransfer, "no transfer is open"},
      {SimResult::kPastLength, "more data than the transfer announced"},
      {SimResult::kIncomplete, "transfer ended before all announced bytes came"},
      {SimResult::kChecksumMismatch, "transfer ended with a checksum other than that of the bytes received"},
      {SimResult::kUnsupported, "request not supported"},
      {SimResult::kNotShown, "that display cannot show it (see --display)"},
  };
  for (const auto& result : kResults) {
    char line[160];
    // Padding the number to 15 lines these texts up with those of the faults above. snprintf cuts
    // a line that outgrows the buffer, newline included, so the texts must stay short.
    std::snprintf(line, sizeof line, "  %-15u %s\n", static_cast<unsigned>(result.code), result.text);
    text += line;
  }
  text += R"(
The bus: the device is the socket <bus root>/c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4/NAME. The bus root
is $MORVIK_USB_BUS when set and not empty, else $XDG_RUNTIME_DIR/morvik-usb when XDG_RUNTIME_DIR is
set, else /tmp/morvik-usb-<user id>; here and now: )" +
          BusRootText() + R"(
A name is held by one running instrument at a time; a second one under it is refused.
Exit status: 0 when ended by Ctrl-C or a termination signal, 1 when it cannot plug into the bus
(or plug in again after a restart), 2 for bad options.
)";
  return text;
}

// Tests by doing: opens path with .tmp added and removes that file again, so the file at path
// itself is neither created nor changed. The answer holds for this moment; a later write can still
// fail.
bool CheckWritablePath(const std::string& path, std::string& error) {
  struct stat info {};
  // A directory needs its own test, because the probe beside it could succeed. A path that does
  // not exist yet makes stat fail, which is no error here.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "cannot write '" + path + "': " + std::strerror(EISDIR);
    return false;
  }
  const std::string temporary = path + ".tmp";
  // stat may have left an error behind, and the stream need not set errno, hence the reset here
  // and EACCES as the fallback.
  errno = 0;
  std::ofstream probe(temporary, std::ios::binary | std::ios::app);
  if (!probe) {
    error = "cannot write '" + path + "': " + std::strerror(errno ? errno : EACCES);
    return false;
  }
  // Closed first, because Windows normally refuses to delete a file that is still open.
  probe.close();
  std::remove(temporary.c_str());
  return true;
}

} // namespace Sim
