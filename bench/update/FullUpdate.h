#pragma once
// The whole update of the carried image, timed: the program's main window in this process with
// the toolkit's event loop, Update pressed, the simulated instrument (orla-tessa-sim) in a process
// of its own on the current bus root. Needs a display and an initialised toolkit.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Bench {

struct UpdateFigures {
  std::size_t packetSize = 0;
  double totalMs = 0;           // Update pressed until "Update completed successfully."
  double transferMs = 0;        // "Freeing space for update..." until "Restarting...": the engine's work
  std::uint32_t roundTrips = 0; // requests answered during the transfer (0 when not counted)
};

// One whole update. With statusFile the simulator writes its status on every packet (slower) and
// the round trips of the transfer are counted from it; without, the update is only timed. False
// (with a message on stderr) when the update did not succeed.
bool RunFullUpdate(const std::string& simProgram, std::size_t packetSize, std::uint32_t rebootDelayMs,
                   const std::string& statusFile, UpdateFigures& figures);

} // namespace Bench
