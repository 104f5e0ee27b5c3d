// Measures how long a program takes from its start until its window is mapped on the X display,
// its peak memory and the processor time of its whole run (start, window, close: on a busy
// machine the steadier figure), for each program given, alternating between them for a number of
// rounds.
// Each window is closed the way a user closes it (WM_DELETE_WINDOW), so that the program ends by
// itself and its peak resident size is read from the kernel's account of the child.
//
// Usage: startup_bench ROUNDS PROGRAM... (run under a display, e.g. source scripts/xvfb.sh)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double startMs;
  double peakMB;
  double cpuMs;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// Waits until a new top-level window is mapped; returns it, or None after the timeout.
Window WaitForMappedWindow(Display* display, pid_t child, double timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (Clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect)
        return event.xmap.window;
    }
    int status;
    if (waitpid(child, &status, WNOHANG) == child)
      return None;
    usleep(200);
  }
  return None;
}

bool RunOnce(Display* display, const char* program, Sample& sample) {
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  const Window window = WaitForMappedWindow(display, child, 30.0);
  const auto shown = Clock::now();
  if (window != None) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
  }
  // A program that does not end by itself within a few seconds is stopped.
  int status = 0;
  rusage usage{};
  for (int i = 0; i < 500 && wait4(child, &status, WNOHANG, &usage) == 0; ++i)
    usleep(10000);
  if (kill(child, 0) == 0) {
    kill(child, SIGKILL);
    wait4(child, &status, 0, &usage);
  }
  sample.startMs = std::chrono::duration<double, std::milli>(shown - start).count();
  sample.peakMB = usage.ru_maxrss / 1024.0;
  sample.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  return window != None;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS PROGRAM...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const int programs = argc - 2;
  std::vector<std::vector<Sample>> samples(programs);
  for (int round = 0; round < rounds; ++round) {
    // Every other round in the reverse order, so that no program always starts right after another.
    for (int i = 0; i < programs; ++i) {
      const int p = round % 2 != 0 ? programs - 1 - i : i;
      Sample s;
      if (!RunOnce(display, argv[2 + p], s)) {
        std::fprintf(stderr, "%s: no window\n", argv[2 + p]);
        return 1;
      }
      samples[p].push_back(s);
    }
  }

  std::printf("%-28s %12s %12s %14s %12s\n", "program", "median ms", "min ms", "peak RSS MB", "CPU ms");
  std::vector<double> medianMs(programs), medianMB(programs), medianCpu(programs);
  for (int p = 0; p < programs; ++p) {
    std::vector<double> ms, mb, cpu;
    for (const Sample& s : samples[p]) {
      ms.push_back(s.startMs);
      mb.push_back(s.peakMB);
      cpu.push_back(s.cpuMs);
    }
    medianMs[p] = Median(ms);
    medianMB[p] = Median(mb);
    medianCpu[p] = Median(cpu);
    std::string name = argv[2 + p];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-28s %12.1f %12.1f %14.1f %12.1f\n", name.c_str(), medianMs[p],
                *std::min_element(ms.begin(), ms.end()), medianMB[p], medianCpu[p]);
  }
  // The machine's speed drifts during a run (the host, other work): a round's starts, made moments
  // apart, compare at the same speed, and the median of the rounds' ratios is the steadier figure.
  for (int p = 1; p < programs; ++p) {
    std::vector<double> startRatios, cpuRatios;
    for (int round = 0; round < rounds; ++round) {
      startRatios.push_back(samples[0][round].startMs / samples[p][round].startMs);
      cpuRatios.push_back(samples[0][round].cpuMs / samples[p][round].cpuMs);
    }
    std::printf("ratio first/program %d: start %.2f (of medians %.2f), peak memory %.2f, CPU %.2f (of medians %.2f)\n",
                p + 1, Median(startRatios), medianMs[0] / medianMs[p], medianMB[0] / medianMB[p], Median(cpuRatios),
                medianCpu[0] / medianCpu[p]);
  }
  XCloseDisplay(display);
  return 0;
}
