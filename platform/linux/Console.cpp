#include "platform/Console.h"

#include <atomic>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace Platform {

namespace {
std::atomic<int> g_interrupts{0};

extern "C" void CountInterrupt(int) { g_interrupts.fetch_add(1); }
} // namespace

bool IsTerminal(ConsoleStream stream) {
  const int fd = stream == ConsoleStream::Input    ? STDIN_FILENO
                 : stream == ConsoleStream::Output ? STDOUT_FILENO
                                                   : STDERR_FILENO;
  return isatty(fd) != 0;
}

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = CountInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted: an interrupted read or wait of a worker thread must not fail for it.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  // A reader that goes away (a pipe into head) ends no update: writes to it fail instead.
  std::signal(SIGPIPE, SIG_IGN);
}

int TakeInterrupts() { return g_interrupts.exchange(0); }

bool ReadWaitingLine(std::string& line) {
  static std::string pending;
  for (;;) {
    const auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || (input.revents & POLLIN) == 0)
      return false;
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

} // namespace Platform
