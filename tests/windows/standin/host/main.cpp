// orla-tessa-standin: plugs one simulated Orla Tessa into the stand-in driver's bus under Wine
// (installing the bus first if needed) and serves it until its standard input ends or says
// "quit". "unplug" on a line of its own takes it off the bus; "plug" plugs in a new one with the
// same options; "plug SERIAL" plugs in one more beside it, the same but for its serial number (its
// status file and saved image get "-SERIAL" appended), for tests of several instruments at once. Takes every option of
// orla-tessa-sim (--status-file and --save-image included),
// --inf=PATH, the stand-in driver's INF (default: orla-tessa-standin.inf beside this program),
// and --unplugged: say "ready" once the bus and Wine's device notices are up, and plug in only at
// "plug" (start the program under test in between: it then gets every device notice);
// --same-path: after a reboot the instrument comes back under the device path it had.

#include "image/FormatVersion.h"
#include "sim/SimOptions.h"
#include "tests/windows/standin/host/CStandInHost.h"

#include <windows.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {
constexpr const char kProgram[] = "orla-tessa-standin";

std::string DefaultInf() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string inf = path;
  const auto slash = inf.find_last_of("\\/");
  return inf.substr(0, slash == std::string::npos ? 0 : slash + 1) + "orla-tessa-standin.inf";
}
} // namespace

int main(int argc, char** argv) {
  std::string inf = DefaultInf();
  bool unplugged = false;
  StandIn::DeviceOptions device;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--inf=", 0) == 0)
      inf = arg.substr(6);
    else if (arg == "--unplugged")
      unplugged = true;
    else if (arg == "--same-path")
      device.returnsUnderItsPath = true;
    else
      args.push_back(arg);
  }
  Sim::SimProgramOptions options;
  std::string error;
  if (!Sim::ParseSimOptions(args, options, error)) {
    std::cerr << kProgram << ": " << error << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << Sim::SimOptionsHelp(kProgram);
    return 0;
  }
  try {
    StandIn::CStandInHost host(inf);
    StandIn::InstrumentOutputs outputs;
    outputs.statusFile = options.statusFile;
    outputs.saveImage = options.saveImage;
    outputs.display = &std::cout;
    outputs.notices = &std::cout;
    outputs.noticePrefix = std::string(kProgram) + ": ";
    // 0 while none is plugged in; "plug" plugs in a new one with the same options.
    int current = 0;
    const auto plug = [&] {
      current = host.Plug(options.instrument, outputs, device);
      const Sim::SimInstrumentStatus status = host.GetStatus(current);
      std::cout << kProgram << ": plugged in, running "
                << (status.mode == 0
                        ? "OS " + FormatVersion(status.osVersion, status.osBuild)
                        : "update mode, boot firmware " + FormatVersion(status.firmwareVersion, status.firmwareBuild))
                << std::endl;
    };
    // The ones plugged in beside it, by serial number.
    std::map<std::string, int> others;
    const auto plugAnother = [&](const std::string& serial) {
      if (others.count(serial) != 0)
        return;
      Sim::SimInstrumentConfig config = options.instrument;
      config.serialNumber = serial;
      StandIn::InstrumentOutputs own = outputs;
      if (!own.statusFile.empty())
        own.statusFile += "-" + serial;
      if (!own.saveImage.empty())
        own.saveImage += "-" + serial;
      others[serial] = host.Plug(config, own, device);
      std::cout << kProgram << ": plugged in " << serial << std::endl;
    };
    const auto unplug = [&] {
      const std::string summary = host.GetSummary(current);
      host.Unplug(current);
      current = 0;
      std::cout << kProgram << ": unplugged; " << summary << std::endl;
    };
    if (unplugged)
      std::cout << kProgram << ": ready" << std::endl;
    else
      plug();
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (line == "quit")
        break;
      if (line == "unplug" && current) {
        unplug();
      } else if (line == "plug") {
        if (current)
          unplug();
        plug();
      } else if (line.rfind("plug ", 0) == 0 && line.size() > 5) {
        plugAnother(line.substr(5));
      }
    }
    if (current)
      unplug();
    for (const auto& other : others)
      host.Unplug(other.second);
    const std::string failure = host.GetFailure();
    if (!failure.empty()) {
      std::cerr << kProgram << ": " << failure << "\n";
      return 1;
    }
  } catch (const std::exception& failure) {
    std::cerr << kProgram << ": " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
