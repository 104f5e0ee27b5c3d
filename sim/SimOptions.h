#pragma once
// The command line of orla-tessa-sim.

#include "sim/SimInstrumentConfig.h"

#include <string>
#include <vector>

namespace Sim {

struct SimProgramOptions {
  SimInstrumentConfig instrument;
  bool help = false;
  bool version = false;
  bool trace = false;
  std::string statusFile; // rewritten whenever the instrument's state changes
  std::string saveImage;  // the received image, written when a transfer ends with the right checksum
};

// Reads the arguments after the program name. False with a one-line reason in error for an
// unknown option, a missing or malformed value, or values that contradict each other.
bool ParseSimOptions(const std::vector<std::string>& args, SimProgramOptions& options, std::string& error);

// The --help text: the usage line, every option on one line, then the fault grammar, the result
// codes of its refusals, the bus root and the exit status.
std::string SimOptionsHelp(const std::string& programName);

// Whether the program can keep a file at path (it writes path.tmp beside it and renames it over
// path): false with a one-line reason in error when not.
bool CheckWritablePath(const std::string& path, std::string& error);

} // namespace Sim
