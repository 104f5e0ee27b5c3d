// The update benchmark: the whole update of the carried image against the simulator, beside the
// bus's own floor measured in the same run (see BusFloor.h).
//
// Usage: update_bench [ROUND_TRIPS]   (ROUND_TRIPS per floor sample, default 2000)

#include "bench/update/BusFloor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PacketSizes[] = {512, 4096};
constexpr int FloorSamples = 5;
constexpr std::uint32_t FloorWarmUp = 200;
constexpr std::uint32_t DefaultFloorRoundTrips = 2000;

// A private bus root for the run, so that nothing else on the machine's bus takes part.
class CBenchBusRoot {
public:
    CBenchBusRoot()
    {
        std::string pattern = "/tmp/mvb-bench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) {
            m_path = name.data();
            setenv("MORVIK_USB_BUS", m_path.c_str(), 1);
        }
    }
    ~CBenchBusRoot()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    bool IsValid() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// The median of several samples: the machine is shared, and one slow sample says little.
bool MeasureFloor(const std::string& path, std::size_t size, std::uint32_t roundTrips,
                  Bench::RoundTripFigures& median)
{
    std::vector<Bench::RoundTripFigures> samples(FloorSamples);
    for (auto& sample : samples)
        if (!Bench::MeasureBusFloor(path, size, FloorWarmUp, roundTrips, sample))
            return false;
    std::sort(samples.begin(), samples.end(),
              [](const auto& a, const auto& b) { return a.perRoundTripUs < b.perRoundTripUs; });
    median = samples[samples.size() / 2];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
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

    std::printf("Bus floor: request-and-reply over the virtual bus, no tool (median of %d x %u round trips)\n",
                FloorSamples, floorRoundTrips);
    std::printf("%10s %14s %16s\n", "bytes", "total ms", "us/round trip");
    std::vector<Bench::RoundTripFigures> floors;
    for (std::size_t size : PacketSizes) {
        Bench::RoundTripFigures figures;
        if (!MeasureFloor(echo.GetPath(), size, floorRoundTrips, figures))
            return 1;
        floors.push_back(figures);
        std::printf("%10zu %14.1f %16.1f\n", size, figures.totalMs, figures.perRoundTripUs);
    }
    echo.Stop();
    return 0;
}
