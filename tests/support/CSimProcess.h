#pragma once
// The simulated instrument as a program of its own (orla-tessa-sim), started by a test beside the
// tool: it plugs into the bus root the test's environment names, its output (the instrument's
// display, and the packet trace with --trace) goes to a file the test can read, and it is always
// ended with the test. Should the test program die, the kernel ends the child too.

#include <chrono>
#include <string>
#include <vector>

namespace E2E {

class CSimProcess {
public:
  // Reached only when something fails.
  static constexpr std::chrono::seconds WaitLimit{20};

  // program: the path of orla-tessa-sim.
  explicit CSimProcess(std::string program);
  // Kills the program if it still runs and removes its output file.
  ~CSimProcess();
  CSimProcess(const CSimProcess&) = delete;
  CSimProcess& operator=(const CSimProcess&) = delete;

  // Starts the program with these options (see orla-tessa-sim --help) and waits until it has
  // plugged in. False (and the program ended) if it did not start or plug in.
  bool Start(const std::vector<std::string>& options = {});
  // Unplugs the instrument the way a user ends the program (SIGTERM) and waits for it to end.
  // True when it ended by itself with status 0.
  bool Stop();
  bool IsRunning() const { return m_pid > 0; }

  // Everything the program printed so far (its display, its messages, the trace).
  std::string Output() const;

private:
  bool WaitForExit(std::chrono::milliseconds limit, int& status);
  void Kill();

  std::string m_program;
  std::string m_outputPath;
  int m_pid = -1;
};

} // namespace E2E
