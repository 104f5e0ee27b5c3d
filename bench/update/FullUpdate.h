#pragma once
// The whole update of the carried image, timed: the program's main window in this process with
// the toolkit's event loop, Update pressed, the simulated instrument (orla-tessa-sim) in a process
// of its own on the current bus root. Needs a display and an initialised toolkit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Bench {

struct UpdateFigures {
  std::size_t packetSize = 0;
  double totalMs = 0;           // Update pressed until "Update completed successfully."
  double transferMs = 0;        // the progress shown for the first data block until that for the last
  std::uint32_t roundTrips = 0; // requests answered meanwhile
  // Times the GUI thread, and any thread of this process, went to sleep and was woken again
  // during the transfer (voluntary context switches).
  std::uint64_t guiWakes = 0;
  std::uint64_t processWakes = 0;
};

// One whole update, timed, its round trips counted as the program's finished writes. False (with a
// message on stderr) when the update did not succeed.
bool RunFullUpdate(const std::string& simProgram, std::size_t packetSize, std::uint32_t rebootDelayMs,
                   UpdateFigures& figures);

// The same against any instrument: plug starts it before the window opens (false, with a message
// on stderr, when it could not), unplug ends it after the window has gone.
bool RunFullUpdate(const std::function<bool()>& plug, const std::function<void()>& unplug, std::size_t packetSize,
                   UpdateFigures& figures);

} // namespace Bench
