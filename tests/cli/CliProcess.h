#pragma once
// orla-tessa-cli run by a test: its standard output through a pipe or a pseudo-terminal, its
// standard error through a pipe, both collected until it ends.

#include <functional>
#include <string>
#include <vector>

namespace CliTest {

struct CliRun {
  int status = -1; // exit status; -1 when it did not end by itself in time
  std::string out;
  std::string err;
};

struct CliRunOptions {
  bool terminal = false;        // standard output (and input) a pseudo-terminal
  std::vector<std::string> env; // NAME=VALUE added to the environment
  // Called with the output so far; true sends SIGINT (once).
  std::function<bool(const std::string& out)> interruptWhen;
  // With terminal: typed once the standard error holds askedText.
  std::string askedText;
  std::string answer;
};

CliRun RunCli(const std::vector<std::string>& args, const CliRunOptions& options = {});

} // namespace CliTest
