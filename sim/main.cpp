// orla-tessa-sim: one simulated Orla Tessa on the virtual USB bus, in the foreground until
// Ctrl-C or a termination signal, when it unplugs and prints what it received.

#include "image/FormatVersion.h"
#include "sim/CSimInstrument.h"
#include "sim/SimOptions.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

namespace {
constexpr int kExitBadOptions = 2;
constexpr int kExitNoBus = 1;
constexpr const char kProgram[] = "orla-tessa-sim";
// Raised by the instrument when it could not plug in again after a restart.
constexpr int kOffTheBusSignal = SIGUSR1;

// "v1.10 (build 201)", or "v1.13, build 201" when the version's own text names the build.
std::string VersionText(std::uint16_t version, std::uint16_t build) {
  const std::string text = FormatVersion(version, build);
  return text.find("build") != std::string::npos ? text : text + " (build " + std::to_string(build) + ")";
}

std::string PlugFailure(int error, const Sim::CSimInstrument& instrument, const std::string& name) {
  if (error == EADDRINUSE)
    return "the name '" + name + "' is held by another instrument (" + instrument.GetPath() +
           "); end that one or choose another name with --name";
  if (error == ENAMETOOLONG)
    return "the device path " + instrument.GetPath() + " is " + std::to_string(instrument.GetPath().size()) +
           " bytes long; the bus takes at most " + std::to_string(Sim::CSimUSBDevice::kMaxPathLength) +
           " (choose a shorter bus root or name)";
  return std::strerror(error);
}
} // namespace

int main(int argc, char** argv) {
  Sim::SimProgramOptions options;
  std::string error;
  if (!Sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << kProgram << ": " << error << "\n"
              << "Try '" << kProgram << " --help'.\n";
    return kExitBadOptions;
  }
  if (options.help) {
    std::cout << Sim::SimOptionsHelp(kProgram);
    return 0;
  }
  if (options.version) {
    std::cout << kProgram << " " << MORVIK_SIM_VERSION << "\n";
    return 0;
  }
  for (const auto& [option, path] : {std::pair<const char*, std::string>{"--status-file", options.statusFile},
                                     std::pair<const char*, std::string>{"--save-image", options.saveImage}}) {
    if (!path.empty() && !Sim::CheckWritablePath(path, error)) {
      std::cerr << kProgram << ": " << option << ": " << error << "\n";
      return kExitBadOptions;
    }
  }

  // A reader that goes away (a pipe into head) must not end the instrument with its socket left
  // behind: writes to it fail instead, and the instrument goes on.
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread the instrument starts inherits this mask, so the signals wait here alone.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, kOffTheBusSignal})
    sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Sim::SimInstrumentOutputs outputs;
  outputs.trace = options.trace ? &std::cerr : nullptr;
  outputs.display = &std::cout;
  outputs.displayRedrawsInPlace = isatty(STDOUT_FILENO) != 0;
  outputs.notices = &std::cout;
  outputs.noticePrefix = std::string(kProgram) + ": ";
  outputs.errors = &std::cerr;
  outputs.statusFile = options.statusFile;
  outputs.saveImage = options.saveImage;
  outputs.offTheBus = [] { kill(getpid(), kOffTheBusSignal); };
  Sim::CSimInstrument instrument(options.instrument, outputs);
  if (!instrument.Plug()) {
    const int reason = errno;
    std::cerr << kProgram << ": cannot plug into the virtual USB bus: "
              << PlugFailure(reason, instrument, options.instrument.deviceName) << "\n";
    return kExitNoBus;
  }
  for (const std::string& folder : instrument.CheckTrust())
    std::cerr << kProgram << ": warning: no host will see this instrument: it lists nothing from " << folder
              << "; the bus root and class folder must be directories of this user that grant nothing to "
                 "group or others (mode 0700)\n";
  const Sim::SimInstrumentStatus status = instrument.GetStatus();
  std::cout << kProgram << ": plugged in at " << instrument.GetPath() << ", running "
            << (status.mode == 0
                    ? "OS " + VersionText(status.osVersion, status.osBuild)
                    : "update mode, boot firmware " + VersionText(status.firmwareVersion, status.firmwareBuild))
            << "; Ctrl-C unplugs" << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  instrument.Unplug();
  if (received == kOffTheBusSignal) {
    std::cerr << kProgram << ": could not plug in again after a restart: " << instrument.GetFailure() << "\n";
    std::cout << kProgram << ": off the bus; " << instrument.GetSummary() << std::endl;
    return kExitNoBus;
  }
  std::cout << kProgram << ": unplugged; " << instrument.GetSummary() << std::endl;
  return 0;
}
