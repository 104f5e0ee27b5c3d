// Wall time of `orla-tessa-cli update --all` for one simulated instrument and for eight at once,
// alternating, on a private bus; the simulator keeps its default delays (its restarts dominate).
// Prints every round, the medians and the ratio eight / one.

#include "tests/cli/CliProcess.h"
#include "tests/support/CSimProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Starts the simulators, times one CLI run over them and stops them; only the run itself is on the
// clock. A failure ends the program, so no failed round reaches the medians.
double UpdateSeconds(int instruments, int round) {
  std::vector<std::unique_ptr<E2E::CSimProcess>> sims;
  for (int k = 1; k <= instruments; ++k) {
    sims.push_back(std::make_unique<E2E::CSimProcess>(ORLA_TESSA_SIM));
    // Round 3, instrument 2 becomes ot3-2 with serial OT-3-2.
    const std::string id = std::to_string(round) + "-" + std::to_string(k);
    if (!sims.back()->Start({"--name=ot" + id, "--serial=OT-" + id})) {
      std::fprintf(stderr, "cli_bench: the simulator did not start\n");
      std::exit(1);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const CliTest::CliRun run = CliTest::RunCli({"update", "--all", "--json"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (run.status != 0) {
    std::fprintf(stderr, "cli_bench: update failed (%d): %s\n", run.status, run.err.c_str());
    std::exit(1);
  }
  for (auto& sim : sims)
    sim->Stop();
  return seconds;
}

// Needs at least one value. An even count gives the upper of the two middle values: of four, the
// third smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is no number; the lower bound of 1 keeps Median from getting an
  // empty list.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // A writable array, as mkdtemp replaces the X's in place.
  char bus[] = "/tmp/orla-cli-bench.XXXXXX";
  if (!mkdtemp(bus))
    return 1;
  setenv("MORVIK_USB_BUS", bus, 1);
  std::vector<double> one, eight;
  for (int round = 0; round < rounds; ++round) {
    // Doubling gives each call its own number, 2 and 3 for round 1, so names and serials do not
    // recur.
    one.push_back(UpdateSeconds(1, round * 2));
    eight.push_back(UpdateSeconds(8, round * 2 + 1));
    std::printf("round %d: one instrument %.2f s, eight at once %.2f s\n", round + 1, one.back(), eight.back());
  }
  const double ratio = Median(eight) / Median(one);
  std::printf("median: one %.2f s, eight %.2f s, eight / one = %.2f (goal <= 1.5)\n", Median(one), Median(eight),
              ratio);
  std::filesystem::remove_all(bus);
  return 0;
}
