// Each fault does its one thing to the one message it is aimed at, and hostile packets change
// nothing the instrument holds.

#include "sim/CSimInstrumentCore.h"
#include "sim/SimFault.h"
#include "tests/sim/SimPackets.h"

#include <gtest/gtest.h>

using namespace SimTest;
using Sim::SimOutput;

namespace {

Sim::SimFault Fault(const std::string& text) {
  Sim::SimFault fault;
  std::string error;
  EXPECT_TRUE(Sim::ParseSimFault(text, fault, error)) << error;
  return fault;
}

std::vector<SimOutput> Handle(Sim::CSimInstrumentCore& core, const Bytes& packet) {
  return core.HandlePacket(packet.data(), packet.size());
}

const Bytes kGetOsVersion = MakePacket(kCtrl, 6, {0x00});
const Bytes kOsVersionReply = MakePacket(kCtrl, 7, {0x00, 0x00, 0x6E, 0x00, 0xC9});
const Bytes kErase0 = MakePacket(kIT, 8, {0, 0, 0, 0, 0, 0, 0, 0});
const Bytes kStart = MakePacket(kIT, 2, {0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 16});
const Bytes kData = MakePacket(kIT, 4, {0, 0, 0, 2, 0xAA, 0xBB});

Bytes DamagedCrc(Bytes packet) {
  packet[packet.size() - 1] ^= 0xFF;
  packet[packet.size() - 2] ^= 0xFF;
  return packet;
}

} // namespace

// Each fault is aimed at the second occurrence of its message: the first and the third are
// answered as usual, so each case also shows the fault hits only where it is aimed.
TEST(SimFault, EachFaultDoesItsOneThing) {
  struct Case {
    const char* fault;
    Bytes setup;                        // sent once before, unfaulted
    Bytes request;                      // sent three times
    Bytes normal;                       // its usual answer
    std::vector<SimOutput::Kind> kinds; // what the second one gives
    Bytes faulted;                      // the bytes of the second one's answer, if any
    std::uint32_t delayMs;
  };
  const Case cases[] = {
      {"CtrlGetVersion#2:no-reply", {}, kGetOsVersion, kOsVersionReply, {}, {}, 0},
      {"CtrlGetVersion#2:fail",
       {},
       kGetOsVersion,
       kOsVersionReply,
       {SimOutput::Kind::Send},
       MakePacket(kCtrl, 7, {0x03, 0xFF, 0xFF, 0xFF, 0xFF}),
       0},
      {"CtrlGetVersion#2:bad-crc",
       {},
       kGetOsVersion,
       kOsVersionReply,
       {SimOutput::Kind::Send},
       DamagedCrc(kOsVersionReply),
       0},
      {"CtrlGetVersion#2:wrong-type",
       {},
       kGetOsVersion,
       kOsVersionReply,
       {SimOutput::Kind::Send},
       MakePacket(kCtrl, 1, {1, 0, 0, 4, 4, 0, 0, 0x69, 0, 0x0C, 0, 0x10, 0, 0, 0}),
       0},
      {"CtrlGetVersion#2:delay=250", {}, kGetOsVersion, kOsVersionReply, {SimOutput::Kind::Send}, kOsVersionReply, 250},
      {"CtrlGetVersion#2:leave", {}, kGetOsVersion, kOsVersionReply, {SimOutput::Kind::Leave}, {}, 0},
      {"CITEraseBlock#2:fail=513", {}, kErase0, Result(9, 0), {SimOutput::Kind::Send}, Result(9, 513), 0},
      {"CITDataBlock#2:wrong-type", kStart, kData, Result(5, 0), {SimOutput::Kind::Send}, Result(7, 0), 0},
      {"CITMemoryInfoRequest#2:fail",
       {},
       MakePacket(kIT, 0),
       MakePacket(kIT, 1, {0, 1, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
       {SimOutput::Kind::Send},
       MakePacket(kIT, 1, {0, 0, 0, 0, 0, 0}),
       0},
      {"DisplayText#2:wrong-type",
       {},
       MakePacket(kDisplay, 2, {0, 0, 0, 0, 1, 'x'}),
       MakePacket(kDisplay, 3, {0, 0}),
       {SimOutput::Kind::Send},
       MakePacket(kDisplay, 5, {0, 0}),
       0},
      {"DisplayGetInfo#2:fail",
       {},
       MakePacket(kDisplay, 0),
       MakePacket(kDisplay, 1, {1, 0}),
       {SimOutput::Kind::Send},
       MakePacket(kDisplay, 1, {0, 0}),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Sim::SimInstrumentConfig config;
    config.startInUpdateMode = true;
    config.faults = {Fault(c.fault)};
    Sim::CSimInstrumentCore core(config);
    // Erase block 0 first so that transfers may start; the setup packet opens one if given.
    ASSERT_EQ(Handle(core, kErase0).size(), 1u);
    if (!c.setup.empty()) {
      ASSERT_EQ(Handle(core, c.setup).size(), 1u);
    }
    // The erase above is the first erase: the table's erase cases count from it.
    const bool eraseCase = c.request == kErase0;
    if (!eraseCase) {
      auto first = Handle(core, c.request);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].bytes, c.normal);
    }
    auto second = Handle(core, c.request);
    ASSERT_EQ(second.size(), c.kinds.size());
    for (std::size_t i = 0; i < second.size(); ++i) {
      EXPECT_EQ(second[i].kind, c.kinds[i]);
      if (c.kinds[i] == SimOutput::Kind::Send) {
        EXPECT_EQ(second[i].bytes, c.faulted);
        EXPECT_EQ(second[i].delayMs, c.delayMs);
      }
    }
    auto third = Handle(core, c.request);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].bytes, c.normal);
    EXPECT_EQ(third[0].delayMs, 0u);
  }
}

TEST(SimFault, RefusalsAndLeavingChangeNothingWhileReplyFaultsStillAct) {
  Sim::SimInstrumentConfig config;
  config.startInUpdateMode = true;
  config.faults = {Fault("CITEraseBlock#1:fail"), Fault("CITEraseBlock#2:no-reply"), Fault("CITTransferStart#1:leave")};
  Sim::CSimInstrumentCore core(config);
  Handle(core, kErase0); // refused: block 0 stays unerased
  EXPECT_EQ(core.GetStatus().eraseCount, 0u);
  EXPECT_TRUE(Handle(core, kErase0).empty()); // erased, answer lost
  EXPECT_EQ(core.GetStatus().eraseCount, 1u);
  auto left = Handle(core, kStart);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].kind, SimOutput::Kind::Leave);
  EXPECT_EQ(core.GetStatus().transfer, Sim::CSimUpdateMemory::TransferState::None);
  // Back from the crash in the mode it ran.
  core.Restart(false, 0);
  EXPECT_EQ(core.Mode(), 4);
  EXPECT_EQ(Handle(core, kStart)[0].bytes, Result(3, 0));
}

TEST(SimFault, EveryOccurrenceWithoutANumber) {
  Sim::SimInstrumentConfig config;
  config.faults = {Fault("ctrlgetversion:no-reply")};
  Sim::CSimInstrumentCore core(config);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(Handle(core, kGetOsVersion).empty());
  EXPECT_EQ(Handle(core, MakePacket(kCtrl, 0)).size(), 1u);
}

TEST(SimFault, HostilePacketsNeverChangeWhatItHolds) {
  const Bytes kGood = kData;
  Bytes lengthPlusOne = kGood;
  lengthPlusOne[3] += 1;
  Bytes lengthMinusOne = kGood;
  lengthMinusOne[3] -= 1;
  Bytes lengthHuge = kGood;
  lengthHuge[0] = 0xFF;
  const struct {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"empty", {}},
      {"shorter than a header", {0, 0, 0, 5, 1}},
      {"length field below 18", Bytes{0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}},
      {"length field one more", lengthPlusOne},
      {"length field one less", lengthMinusOne},
      {"length field huge", lengthHuge},
      {"damaged CRC", DamagedCrc(kGood)},
      {"unknown protocol", MakePacket(11, 4, {0, 0, 0, 1, 0x11})},
      {"protocol 0xFFFFFFFF", MakePacket(0xFFFFFFFF, 4, {0, 0, 0, 1, 0x11})},
      {"unregistered protocol", MakePacket(5, 4, {0, 0, 0, 1, 0x11})},
      {"another channel", MakePacket(kIT, 4, {0, 0, 0, 1, 0x11}, 1)},
      {"unknown type", MakePacket(kIT, 99, {0, 0, 0, 1, 0x11})},
      {"type 0xFFFFFFFF", MakePacket(kCtrl, 0xFFFFFFFF)},
      {"truncated body", MakePacket(kIT, 4, {0, 0})},
      {"count beyond the body", MakePacket(kIT, 4, {0, 0, 0, 9, 0x11, 0x22})},
      {"count near 4 GiB", MakePacket(kIT, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0x11})},
      {"data past the announced length",
       MakePacket(kIT, 4, {0, 0, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})},
      {"erase far past the memory", MakePacket(kIT, 8, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"text longer than its body", MakePacket(kDisplay, 2, {0, 0, 0, 0, 200, 'a'})},
      {"read back past the memory", MakePacket(kIT, 14, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0x20})},
      {"protocols entry past the table", MakePacket(kCtrl, 3, {1, 200, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sim::SimInstrumentConfig config;
    config.startInUpdateMode = true;
    Sim::CSimInstrumentCore core(config);
    Handle(core, kErase0);
    Handle(core, kStart);
    Handle(core, kData);
    const auto before = core.GetStatus();
    Handle(core, c.packet);
    const auto after = core.GetStatus();
    EXPECT_EQ(after.receivedBytes, before.receivedBytes);
    EXPECT_EQ(after.receivedSum, before.receivedSum);
    EXPECT_EQ(after.eraseCount, before.eraseCount);
    EXPECT_EQ(after.transfer, before.transfer);
    EXPECT_EQ(after.displayText, before.displayText);
    // And it still answers as before.
    auto answer = Handle(core, MakePacket(kIT, 4, {0, 0, 0, 2, 0xCC, 0xDD}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].bytes, Result(5, 0));
    EXPECT_EQ(core.GetStatus().receivedSum, 0xAA + 0xBB + 0xCC + 0xDD);
  }
}

TEST(SimFault, ParsingRefusesWhatCannotApply) {
  const char* bad[] = {
      "CtrlGetInfo",            // no action
      "CtrlNope:no-reply",      // unknown message
      "CtrlGetInfo:explode",    // unknown action
      "CtrlGetInfo#0:no-reply", // occurrences count from 1
      "CtrlGetInfo#x:no-reply",
      "CtrlGetInfo:fail",    // its answer cannot say no
      "CtrlReboot:no-reply", // it gets no answer
      "CITDataBlock:fail=0", // a refusal is non-zero
      "CITDataBlock:fail=65536",
      "CITDataBlock:delay", // delay needs its milliseconds
      "CITDataBlock:delay=-1",
      "CITDataBlock:bad-crc=1",
  };
  for (const char* text : bad) {
    Sim::SimFault fault;
    std::string error;
    EXPECT_FALSE(Sim::ParseSimFault(text, fault, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  for (const char* text : {"CITDataBlock#3:no-reply", "CtrlReboot:leave", "DisplayText:fail=7",
                           "CtrlGetInfo#12:delay=1500", "CITTransferEnd:wrong-type", "CtrlGetVersion:bad-crc"})
    EXPECT_EQ(Sim::DescribeSimFault(Fault(text)), text);
}

// What a host acts on: the answers in order, and a leaving with the mode it comes back in.
TEST(SimReaction, SortsAnswersFromALeavingAndItsMode) {
  Sim::SimInstrumentConfig config;
  config.faults = {Fault("CtrlGetVersion#2:leave")};
  Sim::CSimInstrumentCore core(config);
  const std::int32_t runningMode = core.Mode();

  Sim::SimReaction reaction = core.React(kGetOsVersion.data(), kGetOsVersion.size());
  ASSERT_EQ(reaction.sends.size(), 1u);
  EXPECT_EQ(reaction.sends[0].bytes, kOsVersionReply);
  EXPECT_FALSE(reaction.leave);

  // Left on a fault: back as it was.
  reaction = core.React(kGetOsVersion.data(), kGetOsVersion.size());
  EXPECT_TRUE(reaction.sends.empty());
  EXPECT_TRUE(reaction.leave);
  EXPECT_FALSE(reaction.fromReboot);
  EXPECT_EQ(reaction.mode, runningMode);

  // CtrlReboot into update mode: no answer, back through the reboot.
  const Bytes rebootToUpdate = MakePacket(kCtrl, 4, {0x04});
  reaction = core.React(rebootToUpdate.data(), rebootToUpdate.size());
  EXPECT_TRUE(reaction.sends.empty());
  EXPECT_TRUE(reaction.leave);
  EXPECT_TRUE(reaction.fromReboot);
  EXPECT_EQ(reaction.mode, 4);
}
