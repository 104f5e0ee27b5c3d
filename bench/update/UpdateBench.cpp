// The update benchmark: the whole update of the carried image against the simulator, beside the
// bus's own floor measured in the same run (see BusFloor.h).
//
// Usage: update_bench [ROUND_TRIPS]   (ROUND_TRIPS per floor sample, default 2000)
// Needs a display (bench/update/run.sh provides one) and orla-tessa-sim, built beside it, or the
// one MORVIK_BENCH_SIM names (to compare two builds in one run).

#include "bench/update/BusFloor.h"
#include "bench/update/CToolkit.h"
#include "bench/update/FullUpdate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PacketSizes[] = {512, 4096};
constexpr int FloorSamples = 5;
constexpr std::uint32_t FloorWarmUp = 200;
constexpr std::uint32_t DefaultFloorRoundTrips = 2000;
constexpr int UpdateSamples = 5;
// Long enough that the instrument's leaving and its return are two notices of the bus.
constexpr std::uint32_t RebootDelayMs = 200;

// A private bus root for the run, so that nothing else on the machine's bus takes part.
class CBenchBusRoot {
public:
  CBenchBusRoot() {
    std::string pattern = "/tmp/mvb-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) {
      m_path = name.data();
      setenv("MORVIK_USB_BUS", m_path.c_str(), 1);
    }
  }
  ~CBenchBusRoot() {
    std::error_code error;
    if (!m_path.empty())
      std::filesystem::remove_all(m_path, error);
  }
  bool IsValid() const { return !m_path.empty(); }
  const std::string& GetPath() const { return m_path; }

private:
  std::string m_path;
};

// The median of several samples: the machine is shared, and one slow sample says little.
bool MeasureFloor(const std::string& path, std::size_t size, std::uint32_t roundTrips, Bench::FloorWaiter waiter,
                  Bench::RoundTripFigures& median) {
  std::vector<Bench::RoundTripFigures> samples(FloorSamples);
  for (auto& sample : samples)
    if (!Bench::MeasureBusFloor(path, size, FloorWarmUp, roundTrips, waiter, sample))
      return false;
  std::sort(samples.begin(), samples.end(),
            [](const auto& a, const auto& b) { return a.perRoundTripUs < b.perRoundTripUs; });
  median = samples[samples.size() / 2];
  return true;
}

std::string SimProgram() {
  const char* chosen = std::getenv("MORVIK_BENCH_SIM");
  return chosen && *chosen ? chosen : ORLA_TESSA_SIM;
}

// The median of several timed updates.
bool MeasureUpdate(std::size_t size, Bench::UpdateFigures& median) {
  std::vector<Bench::UpdateFigures> samples(UpdateSamples);
  for (auto& sample : samples)
    if (!Bench::RunFullUpdate(SimProgram(), size, RebootDelayMs, sample))
      return false;
  std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.transferMs < b.transferMs; });
  median = samples[samples.size() / 2];
  return true;
}

} // namespace

int main(int argc, char** argv) {
  const std::uint32_t floorRoundTrips =
      argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : DefaultFloorRoundTrips;
  if (floorRoundTrips == 0) {
    std::fprintf(stderr, "usage: update_bench [ROUND_TRIPS]\n");
    return 2;
  }
  CBenchBusRoot bus;
  if (!bus.IsValid()) {
    std::fprintf(stderr, "cannot make a private bus root\n");
    return 1;
  }
  // Before any thread starts: the echo device forks.
  Bench::CEchoDeviceProcess echo;
  if (!echo.Start("bench-echo"))
    return 1;

  std::printf("Bus floor: request-and-reply over the virtual bus, no tool (median of %d x %u round trips); with\n"
              "hand-over: a second thread waits for the completions and hands each round trip to the sending thread,\n"
              "the fewest thread changes a design with a completion thread and a GUI thread can have\n",
              FloorSamples, floorRoundTrips);
  std::printf("%10s %14s %16s %18s\n", "bytes", "total ms", "us/round trip", "with hand-over us");
  std::vector<Bench::RoundTripFigures> floors;
  std::vector<Bench::RoundTripFigures> handOverFloors;
  for (std::size_t size : PacketSizes) {
    Bench::RoundTripFigures figures;
    Bench::RoundTripFigures handOver;
    if (!MeasureFloor(echo.GetPath(), size, floorRoundTrips, Bench::FloorWaiter::SendingThread, figures) ||
        !MeasureFloor(echo.GetPath(), size, floorRoundTrips, Bench::FloorWaiter::HandOver, handOver))
      return 1;
    floors.push_back(figures);
    handOverFloors.push_back(handOver);
    std::printf("%10zu %14.1f %16.1f %18.1f\n", size, figures.totalMs, figures.perRoundTripUs, handOver.perRoundTripUs);
  }
  echo.Stop();

  Bench::CToolkit toolkit;
  if (!toolkit.Start(argc, argv)) {
    std::fprintf(stderr, "no display: run under Xvfb (bench/update/run.sh)\n");
    return 1;
  }
  std::printf("\nWhole update of the carried image against %s (no added delay; restarts take %u ms),\n"
              "median of %d updates; round trips are the program's writes. The transfer runs from the progress\n"
              "shown for the first data block to that for the last: the blocks and the instrument's display of\n"
              "their progress, without the erases and the repaints of the status line. Wakes: sleeps of the GUI\n"
              "thread, and of all the program's threads, per round trip. Ratios: to the floor, and to the floor with\n"
              "hand-over.\n",
              SimProgram().c_str(), RebootDelayMs, UpdateSamples);
  std::printf("%8s %10s %12s %12s %15s %10s %7s %9s %10s %10s\n", "packet", "total ms", "transfer ms", "round trips",
              "us/round trip", "floor us", "ratio", "ratio h-o", "GUI wakes", "all wakes");
  for (std::size_t i = 0; i < floors.size(); ++i) {
    Bench::UpdateFigures figures;
    if (!MeasureUpdate(floors[i].transferSize, figures))
      return 1;
    const double perRoundTripUs = figures.roundTrips ? figures.transferMs * 1000.0 / figures.roundTrips : 0;
    const double roundTrips = figures.roundTrips ? figures.roundTrips : 1;
    std::printf("%8zu %10.1f %12.1f %12u %15.1f %10.1f %7.2f %9.2f %10.2f %10.2f\n", figures.packetSize,
                figures.totalMs, figures.transferMs, figures.roundTrips, perRoundTripUs, floors[i].perRoundTripUs,
                perRoundTripUs / floors[i].perRoundTripUs, perRoundTripUs / handOverFloors[i].perRoundTripUs,
                figures.guiWakes / roundTrips, figures.processWakes / roundTrips);
  }
  return 0;
}
