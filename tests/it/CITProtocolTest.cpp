/*
 * Drives the engine that sends an update to an instrument, through complete transfers and through
 * many ways of failing. SendData puts out the first request, and each later one waits for the
 * reply to the one before: an optional display, memory info, erases, a pause, the start, the data
 * blocks and the end. A scripted instrument answers and logs these packets, while recorders
 * collect the window's lines and the outcomes told to the owner. Time passes only when the manual
 * clock is advanced, so time-outs are exact to the millisecond. Failure tests halt the instrument
 * at a chosen request or send replies by hand, then check that nothing more is sent and the owner
 * is not told twice.
 */
#include "display/CDisplayProtocol.h"
#include "it/CITProtocol.h"
#include "msg/CManualTimerService.h"
#include "msg/CNullProtocol.h"
#include "tests/support/CarriedImage.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/ScriptedInstrument.h"
#include "tests/support/FakePacketPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using Log = std::vector<std::string>;

// Keeps a list instead of the last outcome, so that an owner told twice is noticed.
class RecordingOwner : public CITListener {
public:
  void OnTransferDone(TransferOutcome outcome) override { results.push_back(outcome); }
  std::vector<TransferOutcome> results;
};

// Written out with their checksums, so that these expectations do not depend on the encoder under
// test.
const Bytes kMemoryInfoRequest{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x1F};
const Bytes kEraseBlock0{0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1D, 0xC7};
const Bytes kEraseBlock5{0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x4D, 0x62};
// Destination 0, address 0x30000400, length 352,424.
const Bytes kStartCarriedImage{0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                               0x30, 0x00, 0x04, 0x00, 0x00, 0x05, 0x60, 0xA8, 0x92, 0x6E};
// A full data block of a 512-byte packet: header, then the count 490.
const Bytes kFullBlockHead{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0xEA};

// A result of 0 accepts a request; the tests use other values as refusals.
const Bytes kResultOk{0x00, 0x00};

// The small transfer most tests use: 1000 bytes in two blocks of 500 (packets of 522 bytes), six
// erase blocks of 167 bytes, written to 0x1000.
constexpr uint32_t kSmallPacket = 522;
constexpr uint32_t kSmallAddress = 0x1000;
// Five blocks cover only 835 of the 1000 bytes, so a sixth is needed. Six steps also give
// percentages that must be cut off, such as 16, 33, 66 and 83.
constexpr uint32_t kSmallEraseBlock = 167;

// The pattern repeats after 256 bytes, and 500 is no multiple of that. The first block begins with
// 3 and the second with 175, so a block sent twice or out of order is noticed.
Bytes SmallData() {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// Only the low 16 bits are sent. The sum itself stays far below 32 bits: 352424 * 255 is under 90
// million.
uint32_t Sum16(const Bytes& data) { return std::accumulate(data.begin(), data.end(), 0u) & 0xFFFF; }

class ITEngine : public ::testing::Test {
protected:
  // Takes the engine off the port before the members are destroyed. The pointer is null when a
  // test has already destroyed the engine itself.
  ~ITEngine() override {
    if (engine)
      port.Unregister(engine.get());
  }

  // Creates the engine the way its owner does: on the owner's buffer, registered with the port.
  void Make(uint32_t packetSize, bool useDisplay) {
    // The engine works on the raw buffer pointer, so the buffer must not be resized while an
    // engine uses it.
    buffer.assign(packetSize, 0);
    engine = std::make_unique<CITProtocol>(&port, owner, display, buffer.data(), packetSize, useDisplay, clock);
    port.Register(engine.get());
  }
  void MakeSmall(bool useDisplay) {
    Make(kSmallPacket, useDisplay);
    // One memory area at 0x1000 in erase blocks of 167 bytes, in place of the instrument's usual
    // answer, which suits the carried image.
    instrument.memoryInfo = ScriptedInstrument::MemoryInfo(kSmallAddress, kSmallEraseBlock);
  }
  void Send(const Bytes& data) { engine->SendData(data.data(), static_cast<uint32_t>(data.size())); }
  void Receive(const Bytes& packet) { ASSERT_EQ(port.Receive(packet), 0u); }
  // Lets the engine's clock run far beyond any reply time.
  void WaitLong() { clock.Advance(10 * CProtocolTimer::kReplyTimeoutMs); }

  // The engine keeps a pointer to the data it sends, not a copy.
  const Bytes small = SmallData();
  FakePacketPort port;
  CManualTimerService clock;
  RecordingDisplay display;
  RecordingOwner owner;
  // Having the clock, Run can carry the engine over the pause after the last erase. Without it the
  // exchange stops there, which ITEnginePause uses.
  ScriptedInstrument instrument{port, &clock};
  std::vector<uint8_t> buffer;
  // Declared last and so destroyed first, while the port, clock, buffer and recorders it was given
  // still exist.
  std::unique_ptr<CITProtocol> engine;
};

TEST_F(ITEngine, CarriedImageGoesOutIn720BlocksWithItsByteSum) {
  const Bytes image = LoadCarriedImage();
  ASSERT_EQ(image.size(), 352424u);
  Make(512, false);
  // 512 less the 22 bytes that surround the data in a packet.
  EXPECT_EQ(engine->GetBlockSize(), 490u);
  Send(image);
  instrument.Run();

  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Done}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Done);
  EXPECT_EQ(engine->GetTargetAddress(), 0x30000400u);
  EXPECT_EQ(engine->GetEraseBlockCount(), 6u);

  ASSERT_EQ(instrument.blockSizes.size(), 720u);
  // 719 * 490 = 352310, which leaves 114 bytes for the last block.
  EXPECT_EQ(std::count(instrument.blockSizes.begin(), instrument.blockSizes.end(), 490u), 719);
  EXPECT_EQ(instrument.blockSizes.back(), 114u);
  EXPECT_EQ(instrument.data, image);
  EXPECT_EQ(instrument.log.back(), "end " + std::to_string(Sum16(image)));

  // Memory info, six erases, the start, 720 blocks and the end: one request at a time.
  ASSERT_EQ(port.sent.size(), 1u + 6 + 1 + 720 + 1);
  // Packet 0 is the memory info request, 1 to 6 are the erases, 7 is the start and 8 the first
  // data block.
  EXPECT_EQ(port.sent[0].bytes, kMemoryInfoRequest);
  EXPECT_EQ(port.sent[1].bytes, kEraseBlock0);
  EXPECT_EQ(port.sent[6].bytes, kEraseBlock5);
  EXPECT_EQ(port.sent[7].bytes, kStartCarriedImage);
  const Bytes& first = port.sent[8].bytes;
  ASSERT_EQ(first.size(), 512u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 20), kFullBlockHead);
  // The data lies between the 20 bytes compared above and the two-byte checksum.
  EXPECT_EQ(Bytes(first.begin() + 20, first.end() - 2), Bytes(image.begin(), image.begin() + 490));
  const uint16_t sum = static_cast<uint16_t>(Sum16(image));
  // The end carries the byte sum of the whole image, high byte first.
  EXPECT_EQ(port.sent.back().bytes, Frame(2, 6, {uint8_t(sum >> 8), uint8_t(sum)}));
  for (const auto& sent : port.sent)
    EXPECT_EQ(sent.protocol, engine.get());

  // The gauge runs from 0 to 100 twice, the status line names each phase.
  const auto freeing = std::find(display.calls.begin(), display.calls.end(), "message: Freeing space for update...");
  const auto sending = std::find(display.calls.begin(), display.calls.end(), "message: Sending update...");
  ASSERT_NE(freeing, display.calls.end());
  ASSERT_NE(sending, display.calls.end());
  // The gauge starts at 0 before the first erase and then shows 100 * done / 6 without the
  // fraction, so two blocks give 33 and four give 66.
  EXPECT_EQ(Calls(freeing, sending),
            (Calls{"message: Freeing space for update...", "progress: 0", "progress: 16", "progress: 33",
                   "progress: 50", "progress: 66", "progress: 83", "progress: 100"}));
  EXPECT_EQ(*(sending + 1), "progress: 0");
  EXPECT_EQ(display.calls.back(), "progress: 100");
  // The text, the 0 and then one value for each of the 720 data blocks.
  EXPECT_EQ(display.calls.end() - sending, 1 + 1 + 720);
}

// The whole exchange of a small transfer, as the instrument and the window see it, with each kind
// of display the instrument may have.
struct DisplayCase {
  const char* name;
  bool useDisplay;
  uint8_t capability0, capability1;
  Log wire; // without the closing "end"
};

class ITEngineDisplays : public ITEngine, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(ITEngineDisplays, ShowTheTransferOnWhatTheInstrumentHas) {
  const DisplayCase& c = GetParam();
  const Bytes data = SmallData();
  MakeSmall(c.useDisplay);
  instrument.capability0 = c.capability0;
  instrument.capability1 = c.capability1;
  Send(data);
  instrument.Run();

  Log wire = c.wire;
  // The checksum is computed from the data, so it is added here and not repeated in each case.
  wire.push_back("end " + std::to_string(Sum16(data)));
  EXPECT_EQ(instrument.log, wire);
  EXPECT_EQ(instrument.data, data);
  // The window shows the same lines in all four cases; what the instrument has to show things on
  // changes only the packets.
  EXPECT_EQ(display.calls, (Calls{"message: Freeing space for update...", "progress: 0", "progress: 16", "progress: 33",
                                  "progress: 50", "progress: 66", "progress: 83", "progress: 100",
                                  "message: Sending update...", "progress: 0", "progress: 50", "progress: 100"}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Done}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Done);
  EXPECT_FALSE(engine->IsTimeoutRunning());
  EXPECT_EQ(engine->GetDisplayProtocol() != nullptr, c.useDisplay);
  if (!c.useDisplay) {
    // 6 is the number of the display protocol. With no display in use, the null protocol answers
    // for it.
    EXPECT_EQ(&port.GetProtocol(6), &CNullProtocol::Instance());
  }
}

// The address 0x1000 is logged in decimal as 4096. The two data blocks carry 500 bytes each.
const Log kEraseAndData{"erase 0", "erase 1",         "erase 2",  "erase 3", "erase 4",
                        "erase 5", "start 4096 1000", "data 500", "data 500"};

Log Concat(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Fractions are cut off: after the first erase 16 * 0.3 = 4.8 is sent as 4, after the fifth 83 *
// 0.3 = 24.9 as 24. No value follows the last erase; the 30 after the start is already 0 percent
// of the data phase. The first data block gives 50 * 0.7 + 30 = 65.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ITEngineDisplays,
    ::testing::Values(
        // Texts and progress on target 0: erase 0 to 24 (percent x 0.3), data 30 to 100 (x 0.7 + 30).
        DisplayCase{"Text", true, 1, 0, {"display info",    "memory info",   "text 0 Erasing...", "progress 0 0",
                                         "erase 0",         "progress 0 4",  "erase 1",           "progress 0 9",
                                         "erase 2",         "progress 0 15", "erase 3",           "progress 0 19",
                                         "erase 4",         "progress 0 24", "erase 5",           "text 0 Receiving...",
                                         "start 4096 1000", "progress 0 30", "data 500",          "progress 0 65",
                                         "data 500",        "progress 0 100"}},
        // No text: progress 0 instead of "Erasing...", straight from the last erase to the start.
        DisplayCase{
            "ProgressOnly", true, 0, 2, {"display info",  "memory info",   "progress 1 0",    "erase 0",
                                         "progress 1 4",  "erase 1",       "progress 1 9",    "erase 2",
                                         "progress 1 15", "erase 3",       "progress 1 19",   "erase 4",
                                         "progress 1 24", "erase 5",       "start 4096 1000", "progress 1 30",
                                         "data 500",      "progress 1 65", "data 500",        "progress 1 100"}},
        // Nothing to show on: carried on as without a display.
        DisplayCase{"NoTarget", true, 0, 0, Concat({{"display info", "memory info"}, kEraseAndData})},
        DisplayCase{"NoDisplay", false, 0, 0, Concat({{"memory info"}, kEraseAndData})}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

// The pause after the last erase runs on the engine's clock: nothing goes out until it is over,
// then the transfer goes on (through "Receiving..." when the display shows text); a lost
// instrument ends it for good.
struct PauseCase {
  const char* name;
  bool useDisplay;
  bool disconnected; // the instrument goes during the pause
  const char* after; // the instrument's log line for the request after the pause; empty for none
  CITProtocol::State state;
};

class ITEnginePause : public ITEngine, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(ITEnginePause, WaitsOnItsClockAfterTheLastErase) {
  const PauseCase& c = GetParam();
  MakeSmall(c.useDisplay);
  // This instrument has no clock and takes the place of the fixture's, which is never run here.
  // The exchange therefore halts in the pause and the test decides when it ends.
  ScriptedInstrument withoutClock{port};
  withoutClock.memoryInfo = instrument.memoryInfo;
  Send(small);
  withoutClock.Run();
  ASSERT_EQ(withoutClock.log.back(), "erase 5");
  EXPECT_EQ(engine->GetState(), CITProtocol::PausingAfterErase);
  // The erase gauge is full before the pause begins, not after it.
  EXPECT_EQ(display.calls.back(), "progress: 100");
  const size_t sent = port.sent.size();
  if (c.disconnected)
    engine->OnDisconnected();
  // One millisecond short of the pause, nothing may have been sent yet; the next advance completes
  // it.
  clock.Advance(CITProtocol::kAfterErasePauseMs - 1);
  EXPECT_EQ(port.sent.size(), sent);
  clock.Advance(1);
  withoutClock.Run();
  EXPECT_EQ(engine->GetState(), c.state);
  if (*c.after) {
    // Searched for only after the second Run, because a growing log may move and leave older
    // iterators invalid.
    const auto lastErase = std::find(withoutClock.log.begin(), withoutClock.log.end(), "erase 5");
    ASSERT_NE(lastErase + 1, withoutClock.log.end());
    EXPECT_EQ(*(lastErase + 1), c.after);
    EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Done}));
  } else {
    // The lost instrument also cancels the pause: although the clock has passed its end, no start
    // was sent.
    EXPECT_EQ(port.sent.size(), sent);
    // The engine does not report the lost instrument to its owner.
    EXPECT_TRUE(owner.results.empty());
    EXPECT_FALSE(engine->IsTimeoutRunning());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ITEnginePause,
                         ::testing::Values(PauseCase{"NoDisplay", false, false, "start 4096 1000", CITProtocol::Done},
                                           PauseCase{"DisplayText", true, false, "text 0 Receiving...",
                                                     CITProtocol::Done},
                                           PauseCase{"Disconnected", false, true, "", CITProtocol::Failed}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// Every way the instrument can turn a transfer down ends it: a text, Failed, the owner told once,
// and nothing left running.
struct RefusalCase {
  const char* name;
  bool useDisplay;
  Bytes memoryInfo; // empty: the usual one
  // A refusal names the protocol, the request type, which request of that type counted from 0, and
  // the result to answer with. {kIT, 8, 2, 5} answers the third erase with 5 and gives "erase
  // block 2: 5".
  std::vector<ScriptedInstrument::Refusal> refusals;
  const char* text;
};

class ITEngineRefusals : public ITEngine, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ITEngineRefusals, EndTheTransferAndTellTheOwner) {
  const RefusalCase& c = GetParam();
  MakeSmall(c.useDisplay);
  if (!c.memoryInfo.empty())
    instrument.memoryInfo = c.memoryInfo;
  instrument.refusals = c.refusals;
  Send(small);
  instrument.Run();
  ASSERT_FALSE(display.calls.empty());
  // Only the last line is compared, since the lines before it depend on how far the transfer came.
  EXPECT_EQ(display.calls.back(), c.text);
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);
  const size_t calls = display.calls.size();
  const size_t sent = port.sent.size();
  // Had a timer survived the failure, it would run out here and add a line or a second outcome.
  WaitLong();
  EXPECT_EQ(display.calls.size(), calls);
  EXPECT_EQ(port.sent.size(), sent);
  EXPECT_EQ(owner.results.size(), 1u);
}

constexpr uint32_t kIT = ScriptedInstrument::kIT;
constexpr uint32_t kDisplay = ScriptedInstrument::kDisplay;

// Progress values are display requests of type 4 and count from 0. Number 3 is the 15 sent after
// erase 2, and number 8 is the 100 after the last data block. A refusal there still fails the
// transfer, although all the data has gone out.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ITEngineRefusals,
    ::testing::Values(
        RefusalCase{"NoMemoryArea",
                    false,
                    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    {},
                    "message: ERROR: Synth reports no memory for the update."},
        // A list of 17 is carried without its entries: the next count follows it at once.
        RefusalCase{"TooManyAreas",
                    false,
                    {0x00, 0x11, 0x00, 0x00, 0x00, 0x00},
                    {},
                    "message: ERROR: Synth reports 17 memory areas; at most 16 can be read."},
        RefusalCase{"EraseBlockOfZero",
                    false,
                    ScriptedInstrument::MemoryInfo(kSmallAddress, 0),
                    {},
                    "message: ERROR: Synth reports an erase block size of 0."},
        RefusalCase{"Erase", false, {}, {{kIT, 8, 2, 5}}, "message: ERROR: Synth refused to erase block 2: 5"},
        RefusalCase{"EraseWithTheHighestResult",
                    false,
                    {},
                    {{kIT, 8, 0, 0xFFFF}},
                    "message: ERROR: Synth refused to erase block 0: 65535"},
        RefusalCase{"TransferStart", false, {}, {{kIT, 2, 0, 1}}, "message: ERROR: Unable to initiate data transfer."},
        RefusalCase{"DataBlock", false, {}, {{kIT, 4, 1, 7}}, "message: ERROR: Synth refused a data block: 7"},
        RefusalCase{"TransferEnd", false, {}, {{kIT, 6, 0, 1}}, "message: ERROR: Synth refused to end the transfer: 1"},
        RefusalCase{"EraseText", true, {}, {{kDisplay, 2, 0, 1}}, "message: ERROR: Text sending failed: 1"},
        RefusalCase{"ReceiveText", true, {}, {{kDisplay, 2, 1, 1}}, "message: ERROR: Text sending failed: 1"},
        RefusalCase{"EraseProgress", true, {}, {{kDisplay, 4, 3, 1}}, "message: ERROR: Progress sending failed: 1"},
        RefusalCase{"DataProgress", true, {}, {{kDisplay, 4, 8, 1}}, "message: ERROR: Progress sending failed: 1"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ITEngine, ReplyIsAwaitedTwentySeconds) {
  MakeSmall(false);
  Send(small);
  EXPECT_EQ(port.sent.back().bytes, kMemoryInfoRequest);
  // A reply one millisecond before the limit is still in time.
  clock.Advance(CProtocolTimer::kReplyTimeoutMs - 1);
  Receive(Frame(2, 1, instrument.memoryInfo));
  EXPECT_EQ(port.sent.back().bytes, kEraseBlock0);
  EXPECT_EQ(engine->GetState(), CITProtocol::AwaitErase);

  // Each request has its own twenty seconds.
  clock.Advance(CProtocolTimer::kReplyTimeoutMs - 1);
  // Nearly twice the limit has passed since SendData without a time-out, so the erase request must
  // have started the count anew.
  EXPECT_TRUE(owner.results.empty());
  clock.Advance(1);
  EXPECT_EQ(display.calls.back(), "message: ERROR: Timeout: No reply from synth");
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);

  // The reply that comes too late belongs to a failed transfer: dropped without a word.
  Receive(Frame(2, 9, kResultOk));
  EXPECT_EQ(display.calls.back(), "message: ERROR: Timeout: No reply from synth");
  EXPECT_EQ(owner.results.size(), 1u);
  // The last packet is still the first erase: the late reply, although it reports success, did not
  // bring on the next one.
  EXPECT_EQ(port.sent.back().bytes, kEraseBlock0);
}

TEST_F(ITEngine, ReplyThatDoesNotFitTheStateEndsTheTransfer) {
  MakeSmall(false);
  Send(small);
  Receive(Frame(2, 1, instrument.memoryInfo));
  display.calls.clear();
  Receive(Frame(2, 5, kResultOk)); // a data-block reply while an erase is awaited
  EXPECT_EQ(display.calls, (Calls{"message: Unexpected message. State seems broken."}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);
  // The timer must be off by now, or its time-out would tell the owner a second time.
  EXPECT_FALSE(engine->IsTimeoutRunning());
  EXPECT_EQ(port.sent.back().bytes, kEraseBlock0);
}

// A protocol error shows its text and sets the state to Failed, but the timer of the open request
// keeps running. The owner is told when it expires, unless a reply comes first, as in the next
// test.
TEST_F(ITEngine, ProtocolErrorLeavesTheOwnerToTheTimeOut) {
  MakeSmall(false);
  Send(small);
  Receive(Frame(2, 1, instrument.memoryInfo));
  display.calls.clear();
  clock.Advance(5000);
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  EXPECT_EQ(display.calls, (Calls{"message: CITProtocol::OnError 2 (Message CRC error)"}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);
  EXPECT_TRUE(owner.results.empty());
  // The 5000 ms before the error count as well: the limit is measured from the request and the
  // error does not restart it.
  clock.Advance(CProtocolTimer::kReplyTimeoutMs - 5000 - 1);
  EXPECT_TRUE(owner.results.empty());
  clock.Advance(1);
  EXPECT_EQ(display.calls, (Calls{"message: CITProtocol::OnError 2 (Message CRC error)",
                                  "message: ERROR: Timeout: No reply from synth"}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
}

// The first reply after the error ends the transfer at once. The owner hears Failed, but neither a
// second text nor the next request follows.
TEST_F(ITEngine, ReplyAfterAProtocolErrorEndsTheTransferWithoutAWord) {
  MakeSmall(false);
  Send(small);
  port.BroadcastError({20, 0});
  Receive(Frame(2, 1, instrument.memoryInfo));
  EXPECT_EQ(display.calls, (Calls{"message: CITProtocol::OnError 20 (transport text 20)"}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_EQ(port.sent.size(), 1u);
  // Shows that the reply also stopped the timer, which would otherwise add its time-out text.
  WaitLong();
  EXPECT_EQ(display.calls.size(), 1u);
}

TEST_F(ITEngine, ProtocolErrorWhileTheDisplayAnswersEndsTheTransferThroughIt) {
  MakeSmall(true);
  instrument.holdAt = 2; // "Erasing..." stays unanswered
  Send(small);
  instrument.Run();
  ASSERT_EQ(engine->GetState(), CITProtocol::ShowingEraseText);
  // While a display answer is awaited the engine's own timer is off; the display protocol does the
  // waiting.
  EXPECT_FALSE(engine->IsTimeoutRunning());
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  EXPECT_EQ(display.calls, (Calls{"message: CITProtocol::OnError 2 (Message CRC error)"}));
  // Here the owner is told at once and not only at a time-out, because the failure comes back
  // through the display protocol.
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
}

// With no request open an error is not shown, and the outcome already reported stands.
TEST_F(ITEngine, ProtocolErrorAfterTheTransferChangesNothing) {
  MakeSmall(false);
  Send(small);
  instrument.Run();
  const Calls before = display.calls;
  port.BroadcastError({19, 0});
  EXPECT_EQ(display.calls, before);
  EXPECT_EQ(engine->GetState(), CITProtocol::Done);
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Done}));
}

// A type 11 message ends the wait but is no answer to the erase: the state stays, nothing is sent,
// and the owner hears nothing.
TEST_F(ITEngine, Type11OnlyStopsTheTimeOut) {
  MakeSmall(false);
  Send(small);
  Receive(Frame(2, 1, instrument.memoryInfo));
  const Calls before = display.calls;
  ASSERT_TRUE(engine->IsTimeoutRunning());
  Receive(Frame(2, 11, {0x00, 0x01}));
  EXPECT_FALSE(engine->IsTimeoutRunning());
  EXPECT_EQ(engine->GetState(), CITProtocol::AwaitErase);
  EXPECT_EQ(display.calls, before);
  EXPECT_EQ(port.sent.size(), 2u);
  EXPECT_TRUE(owner.results.empty());
  // The erase reply still carries the transfer on.
  Receive(Frame(2, 9, kResultOk));
  // Memory info, erase 0 and now erase 1.
  EXPECT_EQ(port.sent.size(), 3u);
}

TEST_F(ITEngine, DisplayThatNeverOpensEndsTheTransferWithATimeOut) {
  MakeSmall(true);
  Send(small);
  ASSERT_EQ(port.sent.size(), 1u);
  // The first packet comes from the display protocol, not from the engine; the memory info request
  // has to wait until the display has answered.
  EXPECT_EQ(port.sent[0].protocol, engine->GetDisplayProtocol());
  EXPECT_EQ(&port.GetProtocol(6), engine->GetDisplayProtocol());
  EXPECT_EQ(engine->GetState(), CITProtocol::OpeningDisplay);
  // The time-out that ends this transfer is therefore the display protocol's, not the engine's.
  EXPECT_FALSE(engine->IsTimeoutRunning());
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Timeout: No reply from synth"}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_EQ(port.sent.size(), 1u);
}

TEST_F(ITEngine, DisplayThatStopsAnsweringEndsTheTransfer) {
  MakeSmall(true);
  // With these capabilities the instrument shows progress but no text, so the request after
  // display info and memory info is the first progress value.
  instrument.capability0 = 0;
  instrument.capability1 = 2;
  instrument.holdAt = 2; // the first progress value stays unanswered
  Send(small);
  instrument.Run();
  // The instrument has read nothing but the opening so far, and the window has no line yet, so the
  // time-out text below is the only one.
  ASSERT_EQ(engine->GetState(), CITProtocol::ShowingEraseStart);
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Timeout: No reply from synth"}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
}

// The same halt as above, but at the text, on an instrument that shows text.
TEST_F(ITEngine, DisplayTextWithoutAnAnswerEndsWithTheTimeOut) {
  MakeSmall(true);
  instrument.holdAt = 2; // "Erasing..." stays unanswered
  Send(small);
  instrument.Run();
  ASSERT_EQ(engine->GetState(), CITProtocol::ShowingEraseText);
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Timeout: No reply from synth"}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
}

// Once a transfer has failed, nothing of it shows again: a minute later a late reply and a late
// display answer are dropped, the owner has heard at most once, and nothing is sent.
enum class Failure { LostInstrument, TimeOut, Refusal, DamagedReply };

// The expected lines and outcomes are given for each cause, because a lost instrument shows
// nothing and leaves the owner untold.
struct AfterFailureCase {
  const char* name;
  Failure failure;
  Calls calls; // everything shown from the failure on, a minute later
  std::vector<TransferOutcome> owner;
};

class ITEngineAfterFailure : public ITEngine, public ::testing::WithParamInterface<AfterFailureCase> {
protected:
  // Relies on the test having left a data block unanswered. Type 5 is then the fitting reply, and
  // its result 7 makes it a refusal; the time-out and the damaged reply also concern that open
  // request.
  void Fail(Failure failure) {
    switch (failure) {
    case Failure::LostInstrument:
      port.Disconnect();
      break;
    case Failure::TimeOut:
      clock.Advance(CProtocolTimer::kReplyTimeoutMs);
      break;
    case Failure::Refusal:
      Receive(Frame(2, 5, {0x00, 0x07}));
      break;
    case Failure::DamagedReply:
      port.BroadcastError({ProtocolError::kMessageCrcError, 0});
      break;
    }
  }
};

TEST_P(ITEngineAfterFailure, LateRepliesChangeNothing) {
  const AfterFailureCase& c = GetParam();
  MakeSmall(true);
  // Requests count from 0. Display info, memory info, the erase text and progress 0 are 0 to 3.
  // Six erases with five progress values between them are 4 to 14. "Receiving...", the start and
  // progress 30 are 15 to 17, so 18 is the first data block.
  instrument.holdAt = 18; // the first data block stays unanswered
  Send(small);
  instrument.Run();
  ASSERT_EQ(engine->GetState(), CITProtocol::AwaitDataAck);
  // Drops the lines of the erase phase, so that only what follows the failure is compared.
  display.calls.clear();
  const size_t sent = port.sent.size();
  Fail(c.failure);
  // Lets a timer that is still running expire before the late replies. After a damaged reply the
  // data-block reply would otherwise come first and end the transfer without the time-out text.
  clock.Advance(60000);
  Receive(Frame(2, 5, kResultOk));
  // Protocol 6 is the display, so this is the late answer to a progress value.
  Receive(Frame(6, 5, kResultOk));
  clock.Advance(60000);
  EXPECT_EQ(display.calls, c.calls);
  EXPECT_EQ(owner.results, c.owner);
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);
  EXPECT_FALSE(engine->IsTimeoutRunning());
  EXPECT_EQ(port.sent.size(), sent);
}

const std::vector<TransferOutcome> kToldFailed{TransferOutcome::Failed};

INSTANTIATE_TEST_SUITE_P(
    Failures, ITEngineAfterFailure,
    ::testing::Values(
        // The owner hears of the lost instrument itself, and says so.
        AfterFailureCase{"LostInstrument", Failure::LostInstrument, {}, {}},
        AfterFailureCase{"TimeOut", Failure::TimeOut, {"message: ERROR: Timeout: No reply from synth"}, kToldFailed},
        AfterFailureCase{"Refusal", Failure::Refusal, {"message: ERROR: Synth refused a data block: 7"}, kToldFailed},
        // The request stays unanswered: its time-out is the last text.
        AfterFailureCase{
            "DamagedReply",
            Failure::DamagedReply,
            {"message: CITProtocol::OnError 2 (Message CRC error)", "message: ERROR: Timeout: No reply from synth"},
            kToldFailed}),
    [](const ::testing::TestParamInfo<AfterFailureCase>& info) { return std::string(info.param.name); });

TEST_F(ITEngine, FinishedEngineSendsNothingMore) {
  MakeSmall(true);
  Send(small);
  instrument.Run();
  ASSERT_EQ(engine->GetState(), CITProtocol::Done);
  // The owner may have replaced the buffer by now: whatever arrives, nothing is encoded into it.
  const size_t sent = port.sent.size();
  // A pattern that a packet encoded into the buffer would overwrite, which catches an encoding
  // even if its packet were never sent.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  Receive(Frame(2, 1, instrument.memoryInfo));
  for (uint32_t type : {3u, 5u, 7u, 9u, 11u})
    Receive(Frame(2, type, kResultOk));
  // Called directly, as the display protocol would call them, to cover display answers as well as
  // replies from the port.
  engine->OnDisplayReady(1, 0);
  engine->OnTextShown(ShowResult::Shown);
  engine->OnProgressShown(ShowResult::Shown);
  EXPECT_EQ(port.sent.size(), sent);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Done}));
  // The stray events do move the state from Done to Failed, but the owner is not told a second
  // time: Done stays its only outcome.
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);
}

struct BlockSizeCase {
  uint32_t packetSize, blockSize;
};

class ITEngineBlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

// The expected size is the packet size less 22, never below 0 and never above 65536. The cases sit
// on both sides of each limit: 22 and 23 give 0 and 1, 65557 and 65558 give 65535 and 65536. Size
// 0 must not wrap around to a huge block.
TEST_P(ITEngineBlockSize, FullBlockFillsOnePacket) {
  FakePacketPort port;
  EXPECT_EQ(CITProtocol::BlockSizeFor(&port, GetParam().packetSize), GetParam().blockSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ITEngineBlockSize,
                         ::testing::Values(BlockSizeCase{0, 0}, BlockSizeCase{22, 0}, BlockSizeCase{23, 1},
                                           BlockSizeCase{512, 490}, BlockSizeCase{4096, 4074},
                                           BlockSizeCase{65557, 65535}, BlockSizeCase{65558, 65536},
                                           BlockSizeCase{1u << 20, 65536}, BlockSizeCase{0xFFFFFFFF, 65536}));

TEST_F(ITEngine, PacketsWithoutRoomForDataSendNothing) {
  // 22 bytes are just what surrounds the data, so the block size is 0 and no number of blocks
  // could carry the update.
  Make(22, true);
  Send(small);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Packet size of 22 bytes leaves no room for update data."}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_EQ(engine->GetState(), CITProtocol::Failed);
  EXPECT_TRUE(port.sent.empty());
  // A display was asked for, yet the packet size is refused before the display protocol is
  // created.
  EXPECT_EQ(engine->GetDisplayProtocol(), nullptr);
}

TEST_F(ITEngine, EmptyDataSendsNothing) {
  MakeSmall(false);
  const Bytes none;
  // An empty vector may give a null pointer, so the length has to be refused before the data is
  // touched.
  engine->SendData(none.data(), 0);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: No update data to send."}));
  EXPECT_EQ(owner.results, (std::vector<TransferOutcome>{TransferOutcome::Failed}));
  EXPECT_TRUE(port.sent.empty());
}

TEST_F(ITEngine, DisplayProtocolLeavesThePortWithTheEngine) {
  MakeSmall(true);
  Send(small);
  ASSERT_NE(engine->GetDisplayProtocol(), nullptr);
  // The engine must be taken off the port by hand, since the fixture's destructor finds no engine
  // after the reset. The display protocol, which the engine registered itself, goes when the
  // engine is destroyed.
  port.Unregister(engine.get());
  engine.reset();
  EXPECT_EQ(&port.GetProtocol(6), &CNullProtocol::Instance());
}

} // namespace
