/*
 * Starts the command-line program as a child process and collects its two output streams until
 * both close or the time limit passes. The child rewires its standard streams and executes the
 * program, while the parent polls, appends what arrives and checks it for the moment to type an
 * answer or send an interrupt. Only a run whose streams both ended gets an exit status; otherwise
 * the child is killed and the status stays -1.
 */
#include "tests/cli/CliProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace CliTest {

namespace {
// Reached only when something fails.
constexpr auto kLimit = std::chrono::seconds(90);
} // namespace

CliRun RunCli(const std::vector<std::string>& args, const CliRunOptions& options) {
  std::vector<std::string> words{ORLA_TESSA_CLI};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings of words, so that vector must not change from here until
  // the child has executed.
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> envWords = options.env;
  std::vector<char*> extra;
  for (std::string& word : envWords)
    extra.push_back(word.data());

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  CliRun run;
  if (pipe2(err, O_CLOEXEC) != 0)
    return run;
  if (options.terminal) {
    termios mode{};
    cfmakeraw(&mode);
    // Raw mode turns off echo, so a typed answer does not show up in the output. This line turns
    // the translation of line ends to CR LF back on.
    mode.c_oflag |= OPOST | ONLCR;
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    if (openpty(&out[0], &out[1], nullptr, &mode, &size) != 0)
      return run;
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (options.terminal)
      dup2(out[1], STDIN_FILENO);
    else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    }
    for (char* word : extra)
      putenv(word);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent has to give up its writing ends, or the reads below would not see the end of the
  // streams.
  close(out[1]);
  close(err[1]);
  bool interrupted = false;
  bool answered = false;
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    // poll ignores a negative descriptor, so a stream that has ended no longer wakes the loop.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) < 0 && errno != EINTR)
      break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      // A pseudo-terminal reports an error rather than an end of file once its other side closes,
      // so both count as the end.
      if (got <= 0) {
        (k == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (k == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
    }
    if (options.terminal && !answered && !options.answer.empty() &&
        run.err.find(options.askedText) != std::string::npos) {
      answered = true;
      if (write(out[0], options.answer.data(), options.answer.size()) < 0)
        break;
    }
    if (!interrupted && options.interruptWhen && options.interruptWhen(run.out)) {
      interrupted = true;
      kill(pid, SIGINT);
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  if (outOpen || errOpen) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return run;
  }
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

} // namespace CliTest
