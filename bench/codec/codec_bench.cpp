// The cost of one full data-block packet (512 or 4096 bytes: header, 4-byte count, data bytes, CRC)
// through the codec: encoding it with its CRC, and decoding it again through the port's checks and
// dispatch. A plain loop over the same bytes is the floor they are compared with.

#include "it/CITMessageHandler.h"
#include "msg/CPacketPort.h"
#include "msg/Crc16.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// A data block's header, count and CRC: what a packet holds besides its data bytes.
constexpr uint32_t kBlockOverhead = 22;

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
  explicit Fixture(const benchmark::State& state)
      : packetSize(static_cast<uint32_t>(state.range(0))), blockSize(packetSize - kBlockOverhead),
        data(BlockData(blockSize)), packet(packetSize) {
    port.Register(&sink);
  }
  ~Fixture() { port.Unregister(&sink); }
  uint32_t Encode() {
    CITDataBlock block(sink);
    block.count = blockSize;
    block.data = data.data();
    CBitStream stream(packet.data(), packetSize * 8);
    return block.Encode(stream);
  }
  uint32_t packetSize;
  uint32_t blockSize;
  NullPort port;
  BlockSink sink{&port};
  std::vector<uint8_t> data;
  std::vector<uint8_t> packet;
};

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EncodeDataBlock(benchmark::State& state) {
  Fixture f(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Encode());
    benchmark::ClobberMemory();
  }
  if (f.Encode() != f.packetSize)
    state.SkipWithError("wrong packet length");
  Report(state);
}

void BM_DecodeDataBlock(benchmark::State& state) {
  Fixture f(state);
  f.Encode();
  for (auto _ : state) {
    CBitStream stream(f.packet.data(), f.packetSize * 8);
    benchmark::DoNotOptimize(f.port.Decode(stream));
    benchmark::DoNotOptimize(f.sink.data);
  }
  if (f.sink.count != f.blockSize)
    state.SkipWithError("block not dispatched");
  Report(state);
}

// The CRC alone, the largest part of both directions.
void BM_Crc16Packet(benchmark::State& state) {
  Fixture f(state);
  f.Encode();
  for (auto _ : state)
    benchmark::DoNotOptimize(Crc16(f.packet.data(), f.packetSize - 2, kCrc16Init));
  Report(state);
}

// The floor: one plain pass over the same bytes, a 16-bit byte sum.
void BM_ByteLoopFloor(benchmark::State& state) {
  Fixture f(state);
  f.Encode();
  for (auto _ : state) {
    const uint8_t* p = f.packet.data();
    benchmark::DoNotOptimize(p);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < f.packetSize; ++i)
      sum = static_cast<uint16_t>(sum + p[i]);
    benchmark::DoNotOptimize(sum);
  }
  Report(state);
}

} // namespace

BENCHMARK(BM_EncodeDataBlock)->Arg(512)->Arg(4096);
BENCHMARK(BM_DecodeDataBlock)->Arg(512)->Arg(4096);
BENCHMARK(BM_Crc16Packet)->Arg(512)->Arg(4096);
BENCHMARK(BM_ByteLoopFloor)->Arg(512)->Arg(4096);
BENCHMARK_MAIN();
