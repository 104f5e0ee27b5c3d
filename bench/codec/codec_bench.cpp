// The cost of one full data-block packet (512 or 4096 bytes: header, 4-byte count, data bytes, CRC)
// through the codec: encoding it with its CRC, and decoding it again through the port's checks and
// dispatch. A plain loop over the same bytes is the floor they are compared with.
//
// A plain timing loop rather than a benchmark library, so that the same program builds natively
// and as WebAssembly (run under node) and the two are compared case by case (bench/codec/run.sh).
//
// Usage: codec_bench [--raw]   (--raw: one line per case, "case<TAB>bytes<TAB>ns per packet")

#include "it/CITMessageHandler.h"
#include "msg/CPacketPort.h"
#include "msg/Crc16.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A data block's header, count and CRC: what a packet holds besides its data bytes.
constexpr uint32_t kBlockOverhead = 22;
constexpr uint32_t kPacketSizes[] = {512, 4096};
// Each case is timed in many short rounds; the fastest round counts, as the one least disturbed by
// whatever else the machine runs. A round stays well inside the scheduler's time slice, so that on
// a busy machine some rounds still run undisturbed.
constexpr int kRounds = 400;
constexpr std::chrono::microseconds kRoundTime(500);
// A browser coarsens its clock (Chromium to 100 µs, or 5 µs on an isolated page, with jitter): a
// round then has to last this many of the clock's steps, and fewer rounds are run.
constexpr int kStepsPerRound = 200;
constexpr int kFewestRounds = 20;
constexpr std::chrono::milliseconds kWarmUp(50);

// Results go here, so that the compiler cannot drop the work that made them.
volatile uint32_t g_sink;

class NullPort : public CPacketPort {
public:
  void SendSync(CProtocol&, CBitStream&) override {}
  void SendAsync(CProtocol&, CBitStream&) override {}
  std::string GetErrorText(const ProtocolError&) const override { return {}; }
};

class BlockSink : public CITMessageHandler {
public:
  using CITMessageHandler::CITMessageHandler;
  void OnDataBlock(const CITDataBlock& m) override {
    data = m.data;
    count = m.count;
  }
  void OnMsg12(const CITMsg12&) override {}
  void OnMsg16(const CITMsg16&) override {}
  void OnMsg14(const CITMsg14&) override {}
  void OnMsg10(const CITMsg10&) override {}
  void OnEraseBlock(const CITEraseBlock&) override {}
  void OnTransferEnd(const CITTransferEnd&) override {}
  void OnTransferStart(const CITTransferStart&) override {}
  void OnMemoryInfoRequest(const CITMemoryInfoRequest&) override {}
  void OnMsg13(const CITMsg13&) override {}
  void OnMsg17(const CITMsg17&) override {}
  void OnMsg15(const CITMsg15&) override {}
  void OnMsg11(const CITResultReply&) override {}
  void OnEraseBlockReply(const CITResultReply&) override {}
  void OnTransferEndReply(const CITResultReply&) override {}
  void OnDataBlockReply(const CITResultReply&) override {}
  void OnTransferStartReply(const CITResultReply&) override {}
  void OnMemoryInfoReply(const CITMemoryInfoReply&) override {}

  const uint8_t* data = nullptr;
  uint32_t count = 0;
};

std::vector<uint8_t> BlockData(uint32_t blockSize) {
  std::vector<uint8_t> data(blockSize);
  uint32_t x = 0x12345678;
  for (uint8_t& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return data;
}

struct Fixture {
  explicit Fixture(uint32_t size)
      : packetSize(size), blockSize(size - kBlockOverhead), data(BlockData(blockSize)), packet(size) {
    port.Register(&sink);
  }
  ~Fixture() { port.Unregister(&sink); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  uint32_t Encode() {
    CITDataBlock block(sink);
    block.count = blockSize;
    block.data = data.data();
    CBitStream stream(packet.data(), packetSize * 8);
    return block.Encode(stream);
  }
  uint32_t Decode() {
    CBitStream stream(packet.data(), packetSize * 8);
    return port.Decode(stream) + sink.count;
  }
  uint32_t Crc() { return Crc16(packet.data(), packetSize - 2, kCrc16Init); }
  // One plain pass over the packet, a 16-bit byte sum. The pointer is read anew each time, so
  // that the sum is not kept from the pass before.
  uint32_t ByteLoop() {
    const uint8_t* volatile fresh = packet.data();
    const uint8_t* p = fresh;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < packetSize; ++i)
      sum = static_cast<uint16_t>(sum + p[i]);
    return sum;
  }

  uint32_t packetSize;
  uint32_t blockSize;
  NullPort port;
  BlockSink sink{&port};
  std::vector<uint8_t> data;
  std::vector<uint8_t> packet;
};

using Clock = std::chrono::steady_clock;

// The clock's step as it reads: the median of a few, as a pause of the engine can stretch one.
Clock::duration ClockStep() {
  std::vector<Clock::duration> steps;
  for (int i = 0; i < 9; ++i) {
    const auto start = Clock::now();
    auto now = start;
    while (now == start)
      now = Clock::now();
    steps.push_back(now - start);
  }
  std::nth_element(steps.begin(), steps.begin() + 4, steps.end());
  return steps[4];
}

// Nanoseconds per call of `work`, the fastest of a number of rounds.
double TimePerCall(const std::function<uint32_t()>& work) {
  const Clock::duration roundTime = std::max<Clock::duration>(kRoundTime, ClockStep() * kStepsPerRound);
  const int rounds = std::max(kFewestRounds, static_cast<int>(kRounds * kRoundTime / roundTime));
  // A warm-up first: a JavaScript engine compiles hot code again, more optimised, after a while,
  // and its pause must not shorten the rounds.
  for (const auto warm = Clock::now(); Clock::now() - warm < kWarmUp;)
    g_sink = work();
  // Enough calls that one round takes about roundTime.
  uint64_t calls = 1;
  for (;;) {
    const auto start = Clock::now();
    for (uint64_t i = 0; i < calls; ++i)
      g_sink = work();
    if (Clock::now() - start >= roundTime / 10)
      break;
    calls *= 2;
  }
  calls *= 10;
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (uint64_t i = 0; i < calls; ++i)
      g_sink = work();
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    const double each = took.count() / static_cast<double>(calls);
    if (round == 0 || each < best)
      best = each;
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  const bool raw = argc > 1 && std::strcmp(argv[1], "--raw") == 0;
  if (!raw)
    std::printf("%-10s %6s %14s %10s\n", "case", "bytes", "ns/packet", "MB/s");
  for (uint32_t size : kPacketSizes) {
    Fixture f(size);
    if (f.Encode() != size) {
      std::fprintf(stderr, "codec_bench: a %u-byte data block encodes to the wrong length\n", size);
      return 1;
    }
    f.sink.count = 0;
    f.Decode();
    if (f.sink.count != f.blockSize) {
      std::fprintf(stderr, "codec_bench: a %u-byte data block is not dispatched\n", size);
      return 1;
    }
    const std::pair<const char*, std::function<uint32_t()>> cases[] = {
        {"encode", [&] { return f.Encode(); }},
        {"decode", [&] { return f.Decode(); }},
        {"crc", [&] { return f.Crc(); }},
        {"byte-loop", [&] { return f.ByteLoop(); }},
    };
    for (const auto& [name, work] : cases) {
      const double ns = TimePerCall(work);
      if (raw)
        std::printf("%s\t%u\t%.1f\n", name, size, ns);
      else
        std::printf("%-10s %6u %14.1f %10.1f\n", name, size, ns, size * 1e3 / ns);
    }
  }
  return 0;
}
