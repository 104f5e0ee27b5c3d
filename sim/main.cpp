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
} // namespace

int main(int argc, char** argv)
{
    Sim::SimProgramOptions options;
    std::string error;
    if (!Sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << kProgram << ": " << error << "\n" << "Try '" << kProgram << " --help'.\n";
        return kExitBadOptions;
    }
    if (options.help) {
        std::cout << Sim::SimOptionsHelp(kProgram);
        return 0;
    }

    // Every thread the instrument starts inherits this mask, so the signals wait here alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Sim::SimInstrumentOutputs outputs;
    outputs.trace = options.trace ? &std::cerr : nullptr;
    outputs.display = &std::cout;
    outputs.displayRedrawsInPlace = isatty(STDOUT_FILENO) != 0;
    outputs.statusFile = options.statusFile;
    outputs.saveImage = options.saveImage;
    Sim::CSimInstrument instrument(options.instrument, outputs);
    if (!instrument.Plug()) {
        std::cerr << kProgram << ": cannot plug into the virtual USB bus: " << std::strerror(errno) << "\n";
        return kExitNoBus;
    }
    const Sim::SimInstrumentStatus status = instrument.GetStatus();
    std::cout << kProgram << ": plugged in at " << instrument.GetPath() << ", running "
              << (status.mode == 0 ? "OS " + FormatVersion(status.osVersion, status.osBuild) : std::string("update mode"))
              << " (build " << status.firmwareBuild << "); Ctrl-C unplugs" << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    instrument.Unplug();
    std::cout << kProgram << ": unplugged; " << instrument.GetSummary() << std::endl;
    return 0;
}
