/*
 * Runs a program as a child process with its output going to a temporary file, and reads that file
 * to learn when the child is ready. Start forks and then polls until the plugged-in message
 * appears; Stop asks the child to end with SIGTERM and falls back on Kill. They share the process
 * id, which is positive from a successful fork until the child has been waited for, then -1, so a
 * finished child is not signalled again.
 */
#include "tests/support/CSimProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace E2E {

namespace {

constexpr std::chrono::milliseconds PollInterval{10};
constexpr const char* PluggedIn = "plugged in at";
constexpr int ExecFailed = 127;

// The process id separates test programs, the counter separates objects within one.
std::string NewOutputPath() {
  static std::atomic<int> count{0};
  return (std::filesystem::temp_directory_path() /
          ("orla-tessa-sim-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".log"))
      .string();
}

} // namespace

CSimProcess::CSimProcess(std::string program) : m_program(std::move(program)), m_outputPath(NewOutputPath()) {}

CSimProcess::~CSimProcess() {
  Kill();
  std::error_code ignored;
  std::filesystem::remove(m_outputPath, ignored);
}

bool CSimProcess::Start(const std::vector<std::string>& options) {
  if (IsRunning())
    return false;
  // The argument pointers refer into these strings, so the list must stay unchanged until exec. It
  // is built before the fork because allocating is not allowed after it.
  std::vector<std::string> words{m_program};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  // Truncating drops the output of an earlier run, whose plugged-in message would end the wait at
  // once.
  const int output = open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0)
    return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: other threads of the test hold locks.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call sends no signal, but the changed parent id shows
    // it.
    if (getppid() != parent)
      _exit(ExecFailed);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(ExecFailed);
  }
  close(output);
  if (pid < 0)
    return false;
  m_pid = pid;

  const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
  while (Output().find(PluggedIn) == std::string::npos) {
    int status = 0;
    // The wait doubles as the pause between two looks at the output, and an early exit ends the
    // loop without waiting for the deadline.
    if (std::chrono::steady_clock::now() >= deadline || WaitForExit(PollInterval, status)) {
      Kill();
      return false;
    }
  }
  return true;
}

bool CSimProcess::Stop() {
  if (!IsRunning())
    return false;
  kill(m_pid, SIGTERM);
  int status = 0;
  if (!WaitForExit(WaitLimit, status)) {
    Kill();
    return false;
  }
  // Death by a signal is not a normal exit and counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CSimProcess::WaitForExit(std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid || (done < 0 && errno != EINTR)) {
      m_pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(PollInterval)));
  }
}

void CSimProcess::Kill() {
  if (!IsRunning())
    return;
  kill(m_pid, SIGKILL);
  int status = 0;
  // Collects the killed child so that no zombie stays behind.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

std::string CSimProcess::Output() const {
  std::ifstream in(m_outputPath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace E2E
