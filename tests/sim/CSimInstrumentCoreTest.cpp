// The instrument driven packet by packet, without threads or sockets: what it answers, byte for
// byte, and what it holds afterwards.

#include "sim/CSimInstrumentCore.h"
#include "tests/support/CarriedImage.h"
#include "tests/sim/SimPackets.h"

#include "image/ByteSum16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

using namespace SimTest;
using Sim::CSimInstrumentCore;
using Sim::SimInstrumentConfig;
using Sim::SimOutput;
using TransferState = Sim::CSimUpdateMemory::TransferState;
using Install = Sim::SimInstrumentStatus::Install;

namespace {

// In the exchanges below, a request has an even type and its answer the next odd one: type 0 is
// answered by type 1, type 6 by type 7. CtrlReboot, type 4, is the exception, as it gets no answer
// packet.
const Bytes kGetInfo = MakePacket(kCtrl, 0);
const Bytes kGetProtocols = MakePacket(kCtrl, 2);
const Bytes kGetOsVersion = MakePacket(kCtrl, 6, {0x00});
const Bytes kGetBootVersion = MakePacket(kCtrl, 6, {0x04});
const Bytes kRebootToOs = MakePacket(kCtrl, 4, {0x00});
const Bytes kMemoryInfo = MakePacket(kIT, 0);

// Blocks count from 0 at address 0x100000 in steps of 0x10000, so block 3 covers 0x130000 to
// 0x13FFFF.
Bytes Erase(std::uint32_t block) { return MakePacket(kIT, 8, Cat({{0, 0, 0, 0}, BE32(block)})); }
// Builds the start of a transfer with all numbers high byte first. Destination 0 is the one the
// instrument accepts; the tests pass 1 to see it refused.
Bytes Start(std::uint32_t address, std::uint32_t length, std::uint16_t destination = 0) {
  return MakePacket(
      kIT, 2, Cat({{std::uint8_t(destination >> 8), std::uint8_t(destination), 0, 0}, BE32(address), BE32(length)}));
}
// The checksum is the 16-bit sum of the bytes sent, high byte first. For the data 1, 2, 3, 4 it is
// 10, sent as 0x00 0x0A.
Bytes End(std::uint16_t checksum) { return MakePacket(kIT, 6, {std::uint8_t(checksum >> 8), std::uint8_t(checksum)}); }
Bytes ReadBack(std::uint32_t address, std::uint32_t length) {
  return MakePacket(kIT, 14, Cat({{0, 0, 0, 0}, BE32(address), BE32(length)}));
}

// Versions in the default configuration: OS 110 (0x6E) build 201 (0xC9), boot 105 (0x69) build 12.
const Bytes kOsVersionReply = MakePacket(kCtrl, 7, {0x00, 0x00, 0x6E, 0x00, 0xC9});
const Bytes kBootVersionReply = MakePacket(kCtrl, 7, {0x04, 0x00, 0x69, 0x00, 0x0C});
// The answer when there is no version to give. Its first byte is 3 whatever kind was asked for, so
// a query for kind 7 and one for a missing OS get the same bytes.
const Bytes kNoVersionReply = MakePacket(kCtrl, 7, {0x03, 0xFF, 0xFF, 0xFF, 0xFF});
// One area: address 0x100000, size 0x100000, erase blocks of 0x10000; lists 1 and 2 empty.
const Bytes kMemoryInfoReply = MakePacket(
    kIT, 1,
    {0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});

// Holds one instrument together with the stream it traces into. Ask is for packets that get at
// most one answer packet; Handle gives the raw outputs and is needed for reboots, whose output is
// a Restart and would fail the checks in Ask.
class Instrument {
public:
  explicit Instrument(SimInstrumentConfig config = {}) : m_core(config, &m_trace) {}

  std::vector<SimOutput> Handle(const Bytes& packet) { return m_core.HandlePacket(packet.data(), packet.size()); }
  // The one answer the packet gets, sent at once; empty if it gets none.
  Bytes Ask(const Bytes& packet) {
    // A second output or one of another kind marks the test as failed, but the first output's
    // bytes are still returned. EXPECT is used because the ASSERT macros return without a value
    // and so compile only in void functions.
    auto outputs = Handle(packet);
    if (outputs.empty())
      return {};
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].kind, SimOutput::Kind::Send);
    return outputs[0].bytes;
  }
  // Erases every block the range needs and sends the bytes in blocks of blockSize.
  void Transfer(const Bytes& image, std::uint32_t blockSize = 490) {
    // Rounds up to whole erase blocks: 352424 bytes give (352424 + 65535) / 65536 = 6, and exactly
    // 0x10000 bytes give 1. A block left out would make the start below fail with kNotErased.
    const std::uint32_t blocks = static_cast<std::uint32_t>((image.size() + 0xFFFF) / 0x10000);
    // An ASSERT that fails here leaves only Transfer, not the calling test, which runs on and then
    // fails in its own checks too.
    for (std::uint32_t b = 0; b < blocks; ++b)
      ASSERT_EQ(Ask(Erase(b)), Result(9, 0));
    // The start must follow the erasing and announce the full size, because data beyond the
    // announced length is refused. Transfer does not send the End packet: the transfer stays open,
    // so that the caller can choose the checksum.
    ASSERT_EQ(Ask(Start(0x100000, static_cast<std::uint32_t>(image.size()))), Result(3, 0));
    // The last block carries what is left: 352424 bytes in blocks of 490 make 719 full blocks and
    // one of 114. The default of 490 plus 22 bytes of packet overhead is 512, the default packet
    // size. blockSize must not be 0, or the loop would not advance.
    for (std::size_t sent = 0; sent < image.size(); sent += blockSize) {
      const std::size_t n = std::min<std::size_t>(blockSize, image.size() - sent);
      ASSERT_EQ(Ask(DataBlock(image.data() + sent, n)), Result(5, 0));
    }
  }

  CSimInstrumentCore& Core() { return m_core; }
  std::string Trace() const { return m_trace.str(); }

private:
  // Must stay declared before m_core. Members are built in this order and destroyed in reverse, so
  // the stream exists for as long as the core holds its address.
  std::ostringstream m_trace;
  CSimInstrumentCore m_core;
};

// The default configuration, except that the instrument comes up in mode 4, where it answers image
// transfer packets.
SimInstrumentConfig UpdateMode() {
  SimInstrumentConfig config;
  config.startInUpdateMode = true;
  return config;
}

} // namespace

TEST(SimInstrumentCore, AnswersVersionQueries) {
  Instrument instrument;
  EXPECT_EQ(instrument.Ask(kGetOsVersion), kOsVersionReply);
  EXPECT_EQ(instrument.Ask(kGetBootVersion), kBootVersionReply);
  // Kind 7 is neither the OS (0) nor the boot version (4).
  EXPECT_EQ(instrument.Ask(MakePacket(kCtrl, 6, {0x07})), kNoVersionReply);

  // Without a valid OS the instrument comes up in mode 4 even though startInUpdateMode is not set.
  // The boot version does not depend on the OS and is still answered.
  SimInstrumentConfig noOs;
  noOs.noValidOs = true;
  Instrument withoutOs(noOs);
  EXPECT_EQ(withoutOs.Ask(kGetOsVersion), kNoVersionReply);
  EXPECT_EQ(withoutOs.Ask(kGetBootVersion), kBootVersionReply);
  EXPECT_EQ(withoutOs.Core().Mode(), 4);
}

TEST(SimInstrumentCore, InfoProtocolsAndIdentityFollowTheMode) {
  Instrument os;
  // Format 1, product 4, mode 0, release build, firmware 110 build 201, memory size, pad byte.
  EXPECT_EQ(os.Ask(kGetInfo), MakePacket(kCtrl, 1, {1, 0, 0, 4, 0, 0, 0, 0x6E, 0, 0xC9, 0, 0x10, 0, 0, 0}));
  // The first byte counts the entries, and a pair of protocol number and version follows for each:
  // here two entries, 6 and 7, both at version 1.
  EXPECT_EQ(os.Ask(kGetProtocols), MakePacket(kCtrl, 3, {2, 6, 1, 7, 1}));
  auto identity = os.Core().GetIdentity();
  EXPECT_EQ(identity.productId, 4);
  EXPECT_EQ(identity.interfaceKind, 0);
  EXPECT_EQ(identity.product, "Orla Tessa");
  EXPECT_EQ(identity.firmwareKind, 0);
  EXPECT_EQ(identity.firmwareVersion, 110);
  EXPECT_EQ(identity.firmwareBuild, 201);
  EXPECT_EQ(identity.maxPacketSize, 512u);
  // Its OS does not speak image transfer.
  EXPECT_TRUE(os.Handle(kMemoryInfo).empty());

  Instrument update(UpdateMode());
  // The fifth data byte is now mode 4, and the firmware fields hold the boot version, 0x69 = 105
  // build 0x0C = 12, in place of the OS version.
  EXPECT_EQ(update.Ask(kGetInfo), MakePacket(kCtrl, 1, {1, 0, 0, 4, 4, 0, 0, 0x69, 0, 0x0C, 0, 0x10, 0, 0, 0}));
  EXPECT_EQ(update.Ask(kGetProtocols), MakePacket(kCtrl, 3, {3, 2, 1, 6, 1, 7, 1}));
  // In update mode the OS version is still the one it holds.
  EXPECT_EQ(update.Ask(kGetOsVersion), kOsVersionReply);
  identity = update.Core().GetIdentity();
  EXPECT_EQ(identity.firmwareKind, 4);
  EXPECT_EQ(identity.firmwareVersion, 105);
  EXPECT_EQ(identity.firmwareBuild, 12);
  EXPECT_EQ(update.Ask(kMemoryInfo), kMemoryInfoReply);

  // The entries are configured as 7 then 2 but reported as 2 then 7: the answer is sorted by
  // protocol number, not in configured order.
  SimInstrumentConfig chosen = UpdateMode();
  chosen.updateProtocols = {{7, 3}, {2, 9}};
  chosen.maxPacketSize = 20;
  Instrument custom(chosen);
  EXPECT_EQ(custom.Ask(kGetProtocols), MakePacket(kCtrl, 3, {2, 2, 9, 7, 3}));
  EXPECT_EQ(custom.Core().GetIdentity().maxPacketSize, 20u);
}

TEST(SimInstrumentCore, AWholeUpdateInstallsOnRestart) {
  const Bytes image = LoadCarriedImage();
  // The counts checked below rest on this size: 6 erase blocks and 720 data blocks of up to 490
  // bytes. Another image needs new numbers here and in the version checks.
  ASSERT_EQ(image.size(), 352424u);
  Instrument instrument(UpdateMode());
  EXPECT_EQ(instrument.Ask(kMemoryInfo), kMemoryInfoReply);
  instrument.Transfer(image);
  // A copy of the state at this moment, which is why it is fetched again after the restart.
  auto status = instrument.Core().GetStatus();
  EXPECT_EQ(status.eraseCount, 6u);
  EXPECT_EQ(status.dataBlocks, 720u);
  EXPECT_EQ(status.transfer, TransferState::Open);

  EXPECT_EQ(instrument.Ask(End(ByteSum16(image.data(), static_cast<std::uint32_t>(image.size())))), Result(7, 0));
  EXPECT_EQ(instrument.Core().GetReceivedImage(), image);

  // CtrlReboot gets no answer: the instrument leaves the bus and comes back in its new OS.
  auto outputs = instrument.Handle(kRebootToOs);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].kind, SimOutput::Kind::Restart);
  EXPECT_EQ(outputs[0].mode, 0);
  // Handling the packet only yields a Restart output. Whoever drives the core has to carry it out
  // by calling Restart with the mode from that output, and the received image is installed there.
  instrument.Core().Restart(true, outputs[0].mode);

  status = instrument.Core().GetStatus();
  EXPECT_EQ(status.install, Install::Installed);
  EXPECT_EQ(status.mode, 0);
  EXPECT_EQ(status.restarts, 1u);
  // The instrument started with OS 110 build 201, so 112 and 228 can only have come from the
  // image. In the version answer they are 0x70 and 0xE4.
  const auto identity = instrument.Core().GetIdentity();
  EXPECT_EQ(identity.firmwareKind, 0);
  EXPECT_EQ(identity.firmwareVersion, 112);
  EXPECT_EQ(identity.firmwareBuild, 228);
  EXPECT_EQ(instrument.Ask(kGetOsVersion), MakePacket(kCtrl, 7, {0x00, 0x00, 0x70, 0x00, 0xE4}));
  EXPECT_NE(instrument.Core().GetSummary().find("352424 bytes"), std::string::npos);
  EXPECT_NE(instrument.Core().GetSummary().find("OS 112 build 228 (v1.12)"), std::string::npos);
}

TEST(SimInstrumentCore, AFailedUpdateComesBackInUpdateModeWithTheOldOs) {
  const Bytes image = LoadCarriedImage();
  Bytes broken = image;
  // XOR with a nonzero value always changes the byte, and the size stays the same, so the transfer
  // itself runs just as it does with the good image.
  broken[40000] ^= 0x55; // inside the code section: its checksum no longer matches

  struct Case {
    const char* name;
    Bytes sent;
    bool rightChecksum;
    Install install;
  };
  // The two cases fail at different stages. With the wrong checksum End is refused, and nothing is
  // left to install. The broken image is sent with the sum of its own broken bytes, so End
  // succeeds and only the container checks at the restart reject it.
  for (const Case& c : {Case{"wrong checksum", image, false, Install::NothingToInstall},
                        Case{"container fails its checks", broken, true, Install::Rejected}}) {
    SCOPED_TRACE(c.name);
    Instrument instrument(UpdateMode());
    instrument.Transfer(c.sent);
    const std::uint16_t sum = ByteSum16(c.sent.data(), static_cast<std::uint32_t>(c.sent.size()));
    // The cast keeps sum + 1 within 16 bits: 0xFFFF becomes 0, which still differs from the right
    // sum.
    EXPECT_EQ(instrument.Ask(End(c.rightChecksum ? sum : std::uint16_t(sum + 1))),
              Result(7, c.rightChecksum ? 0 : Sim::SimResult::kChecksumMismatch));
    // Mode 0 is asked for, yet the instrument comes back in mode 4. No reboot packet is needed
    // before this call, since the core does its installing in Restart.
    instrument.Core().Restart(true, 0);
    const auto status = instrument.Core().GetStatus();
    EXPECT_EQ(status.install, c.install);
    EXPECT_EQ(status.mode, 4);
    EXPECT_EQ(instrument.Ask(kGetOsVersion), kOsVersionReply);
  }
}

TEST(SimInstrumentCore, ComesBackWithAnotherBuildWhenAsked) {
  SimInstrumentConfig config = UpdateMode();
  // Only the build is replaced: the version still comes from the image, 112, while the build reads
  // 229 instead of the image's 228.
  config.overrideRestartBuild = true;
  config.restartBuild = 229;
  Instrument instrument(config);
  const Bytes image = LoadCarriedImage();
  instrument.Transfer(image);
  ASSERT_EQ(instrument.Ask(End(ByteSum16(image.data(), static_cast<std::uint32_t>(image.size())))), Result(7, 0));
  instrument.Core().Restart(true, 0);
  EXPECT_EQ(instrument.Core().GetIdentity().firmwareVersion, 112);
  EXPECT_EQ(instrument.Core().GetIdentity().firmwareBuild, 229);
}

TEST(SimInstrumentCore, RebootModesAndNeverRebooting) {
  Instrument instrument;
  auto outputs = instrument.Handle(MakePacket(kCtrl, 4, {0x04}));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].kind, SimOutput::Kind::Restart);
  // The test plays the part of the driver here: the mode changes through this call, with the mode
  // taken from the output.
  instrument.Core().Restart(true, outputs[0].mode);
  EXPECT_EQ(instrument.Core().Mode(), 4);
  // Back to its OS when nothing was sent.
  instrument.Core().Restart(true, 0);
  EXPECT_EQ(instrument.Core().Mode(), 0);
  EXPECT_EQ(instrument.Core().GetStatus().install, Install::None);

  // With neverReboot set, a valid reboot request yields no output at all, so a driver has nothing
  // to carry out.
  SimInstrumentConfig config;
  config.neverReboot = true;
  Instrument stubborn(config);
  EXPECT_TRUE(stubborn.Handle(MakePacket(kCtrl, 4, {0x04})).empty());
}

TEST(SimInstrumentCore, TransferStartIsCheckedAgainstTheMemory) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> erased;
    Bytes start;
    std::uint16_t result;
  };
  // The memory runs from 0x100000 to 0x1FFFFF, blocks 0 to 15. A length of 0x10001 from the start
  // reaches one byte into block 1, which is not erased. From 0x1F0000 it ends at 0x200001, past
  // the memory. In the wrapping case, 0x100000 + 0xFFFFFFFF cut to 32 bits is 0x0FFFFF, which
  // would look like an end inside the limit, so the range check must not rely on a 32-bit sum.
  const Case cases[] = {
      {"erased range", {0, 1}, Start(0x100000, 0x20000), 0},
      {"inside one erased block", {3}, Start(0x130010, 0x100), 0},
      {"a block not erased", {0}, Start(0x100000, 0x10001), Sim::SimResult::kNotErased},
      {"below the memory", {0}, Start(0x0FFFFF, 2), Sim::SimResult::kOutOfRange},
      {"past its end", {15}, Start(0x1F0000, 0x10001), Sim::SimResult::kOutOfRange},
      {"length 0", {0}, Start(0x100000, 0), Sim::SimResult::kOutOfRange},
      {"to RAM", {0}, Start(0x100000, 16, 1), Sim::SimResult::kUnsupportedDestination},
      {"length wrapping the address space", {0}, Start(0x100000, 0xFFFFFFFF), Sim::SimResult::kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new instrument for each case, since erased blocks and an accepted start would otherwise
    // carry over into the next one.
    Instrument instrument(UpdateMode());
    for (std::uint32_t block : c.erased)
      ASSERT_EQ(instrument.Ask(Erase(block)), Result(9, 0));
    EXPECT_EQ(instrument.Ask(c.start), Result(3, c.result));
    // A refused start must not leave a transfer open.
    EXPECT_EQ(instrument.Core().GetStatus().transfer, c.result ? TransferState::None : TransferState::Open);
  }

  // Erasing a block that does not exist, and writing twice without erasing in between.
  Instrument instrument(UpdateMode());
  // Block 16 would begin at 0x200000, just past the last block, 15.
  EXPECT_EQ(instrument.Ask(Erase(16)), Result(9, Sim::SimResult::kNoSuchBlock));
  ASSERT_EQ(instrument.Ask(Erase(0)), Result(9, 0));
  ASSERT_EQ(instrument.Ask(Start(0x100000, 4)), Result(3, 0));
  // Accepting the first start already used up the erased state of its range: this one is refused
  // although no data arrived in between.
  EXPECT_EQ(instrument.Ask(Start(0x100000, 4)), Result(3, Sim::SimResult::kNotErased));
}

TEST(SimInstrumentCore, DataStaysInsideTheAnnouncedLength) {
  Instrument instrument(UpdateMode());
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Data before any start is refused with kNoTransfer.
  EXPECT_EQ(instrument.Ask(DataBlock(data, 4)), Result(5, Sim::SimResult::kNoTransfer));
  ASSERT_EQ(instrument.Ask(Erase(0)), Result(9, 0));
  ASSERT_EQ(instrument.Ask(Start(0x100000, 6)), Result(3, 0));
  EXPECT_EQ(instrument.Ask(DataBlock(data, 4)), Result(5, 0));
  // 4 + 4 bytes would pass the announced 6. The block is refused as a whole, not cut down to the 2
  // bytes that would still fit.
  EXPECT_EQ(instrument.Ask(DataBlock(data + 4, 4)), Result(5, Sim::SimResult::kPastLength));
  // Nothing of the refused block was written: after the announced six bytes the memory is erased.
  EXPECT_EQ(instrument.Ask(ReadBack(0x100000, 8)),
            MakePacket(kIT, 15, {0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
  // 10 is the right sum of the 4 bytes taken, so it is the missing length, 4 of 6, that makes End
  // fail, not the checksum.
  EXPECT_EQ(instrument.Ask(End(10)), Result(7, Sim::SimResult::kIncomplete));
  EXPECT_EQ(instrument.Core().GetStatus().receivedBytes, 4u);
}

TEST(SimInstrumentCore, TheOtherImageTransferTypesGetAnswersOfTheirLayouts) {
  Instrument instrument(UpdateMode());
  EXPECT_EQ(instrument.Ask(MakePacket(kIT, 10)), Result(11, 0));
  EXPECT_EQ(instrument.Ask(MakePacket(kIT, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
            MakePacket(kIT, 13, {0, 0, 0x10, 0, 0}));
  // A refused read still has the full layout: a two-byte result, then a four-byte count, here 0,
  // and no data after it.
  EXPECT_EQ(instrument.Ask(ReadBack(0x300000, 4)), MakePacket(kIT, 15, {0, Sim::SimResult::kOutOfRange, 0, 0, 0, 0}));
  EXPECT_EQ(instrument.Ask(MakePacket(kIT, 16, Cat({{0, 0, 0, 0}, BE32(0), BE32(1), {0xAB}}))),
            MakePacket(kIT, 17, {0, Sim::SimResult::kUnsupported, 0, 0, 0, 0}));
  // Answers arriving from the host are not acted on.
  EXPECT_TRUE(instrument.Handle(Result(3, 0)).empty());
  EXPECT_TRUE(instrument.Handle(MakePacket(kCtrl, 7, {0, 0, 1, 0, 1})).empty());
}

TEST(SimInstrumentCore, DisplayAnswersByItsCapabilities) {
  // The first byte selects the display, 0 or 1, and the 10 before the text is its length:
  // "Erasing..." has ten characters.
  const Bytes erasing = MakePacket(kDisplay, 2, {0, 0, 0, 0, 10, 'E', 'r', 'a', 's', 'i', 'n', 'g', '.', '.', '.'});
  const Bytes erasingOn1 = MakePacket(kDisplay, 2, {1, 0, 0, 0, 10, 'E', 'r', 'a', 's', 'i', 'n', 'g', '.', '.', '.'});
  const Bytes progress0 = MakePacket(kDisplay, 4, {0, 0, 1, 30});
  const Bytes progress1 = MakePacket(kDisplay, 4, {1, 0, 0, 30});
  const Bytes shown3 = MakePacket(kDisplay, 3, {0, 0});
  const Bytes shown5 = MakePacket(kDisplay, 5, {0, 0});
  const Bytes refused3 = MakePacket(kDisplay, 3, {0, Sim::SimResult::kNotShown});
  const Bytes refused5 = MakePacket(kDisplay, 5, {0, Sim::SimResult::kNotShown});

  struct Case {
    std::uint8_t c0, c1;
    Bytes text0, text1, progress0, progress1;
  };
  // A capability other than 0 means that the display shows text and progress; with 0 both are
  // refused with kNotShown. The values 1 and 2 make no difference here.
  const Case cases[] = {
      {1, 0, shown3, refused3, shown5, refused5},
      {0, 2, refused3, shown3, refused5, shown5},
      {0, 0, refused3, refused3, refused5, refused5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c0) + "," + std::to_string(c.c1));
    SimInstrumentConfig config;
    config.displayCapability0 = c.c0;
    config.displayCapability1 = c.c1;
    Instrument instrument(config);
    EXPECT_EQ(instrument.Ask(MakePacket(kDisplay, 0)), MakePacket(kDisplay, 1, {c.c0, c.c1}));
    EXPECT_EQ(instrument.Ask(erasing), c.text0);
    EXPECT_EQ(instrument.Ask(erasingOn1), c.text1);
    EXPECT_EQ(instrument.Ask(progress0), c.progress0);
    EXPECT_EQ(instrument.Ask(progress1), c.progress1);
    const auto status = instrument.Core().GetStatus();
    // The || binds tighter than ?:, so either display is enough. If both refuse, the status keeps
    // its starting values, an empty text and a progress of -1.
    EXPECT_EQ(status.displayText, c.c0 || c.c1 ? "Erasing..." : "");
    EXPECT_EQ(status.displayProgress, c.c0 || c.c1 ? 30 : -1);
  }
}

TEST(SimInstrumentCore, DisplayPrintsOneLineAndKeepsControlCharactersOffTheTerminal) {
  std::ostringstream screen;
  // Built directly because Instrument gives its core a trace but no screen.
  CSimInstrumentCore core(SimInstrumentConfig{}, nullptr, &screen, false);
  // 0x1B followed by [2J would clear a terminal. The escape byte is replaced by a question mark
  // rather than removed, so the text keeps its six characters and the rest of the sequence is
  // harmless text.
  const Bytes text = MakePacket(kDisplay, 2, {0, 0, 0, 0, 6, 'A', 0x1B, '[', '2', 'J', 'Z'});
  core.HandlePacket(text.data(), text.size());
  EXPECT_EQ(core.GetStatus().displayText, "A?[2JZ");
  EXPECT_EQ(screen.str().find('\x1b'), std::string::npos);
  EXPECT_NE(screen.str().find("A?[2JZ"), std::string::npos);
}

TEST(SimInstrumentCore, TraceShowsEveryPacketInAndOutOnOneLine) {
  Instrument instrument(UpdateMode());
  instrument.Ask(kGetOsVersion);
  const std::uint8_t data[3] = {1, 2, 3};
  instrument.Ask(Erase(0));
  instrument.Ask(Start(0x100000, 3));
  instrument.Ask(DataBlock(data, 3));
  const std::string trace = instrument.Trace();
  // The searched text begins after the time stamp and ends with the line break, so a field added
  // at the end of the line would make the check fail.
  EXPECT_NE(trace.find("<- ctrl CtrlGetVersion which=0\n"), std::string::npos);
  EXPECT_NE(trace.find("-> ctrl CtrlVersion kind=0 version=110 build=201\n"), std::string::npos);
  EXPECT_NE(trace.find("<- it CITTransferStart destination=0 address=0x00100000 length=3\n"), std::string::npos);
  // The sum is that of the block's own bytes: 1 + 2 + 3 = 6.
  EXPECT_NE(trace.find("<- it CITDataBlock count=3 sum=0x0006\n"), std::string::npos);
  EXPECT_NE(trace.find("-> it CITResultReply(5, data) result=0\n"), std::string::npos);
}

// It serves the protocols it lists in its mode and no other: a host that ignores the list gets
// no answer.
TEST(SimInstrumentCore, ServesOnlyTheProtocolsItLists) {
  const Bytes displayInfo = MakePacket(kDisplay, 0);
  const Bytes displayInfoReply = MakePacket(kDisplay, 1, {1, 0});
  struct Case {
    const char* name;
    bool updateMode;
    std::vector<Sim::SimProtocolEntry> listed;
    bool it, display, ctrl;
  };
  // In the lists 2 is image transfer, 6 display and 7 control. The last case lists all three, but
  // updateProtocols counts only in update mode: in its OS the instrument still leaves image
  // transfer unanswered.
  const Case cases[] = {
      {"update mode, default list", true, {{2, 1}, {6, 1}, {7, 1}}, true, true, true},
      {"update mode without display", true, {{2, 1}, {7, 1}}, true, false, true},
      {"update mode without image transfer", true, {{6, 1}, {7, 1}}, false, true, true},
      {"update mode with nothing listed", true, {}, false, false, false},
      {"its OS", false, {{2, 1}, {6, 1}, {7, 1}}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimInstrumentConfig config;
    config.startInUpdateMode = c.updateMode;
    config.updateProtocols = c.listed;
    Instrument instrument(config);
    // Ask returns empty bytes when there is no answer, so comparing with Bytes{} checks for
    // silence.
    EXPECT_EQ(instrument.Ask(kMemoryInfo), c.it ? kMemoryInfoReply : Bytes{});
    EXPECT_EQ(instrument.Ask(displayInfo), c.display ? displayInfoReply : Bytes{});
    EXPECT_EQ(instrument.Ask(kGetOsVersion), c.ctrl ? kOsVersionReply : Bytes{});
  }
}

// What it receives is at most the packet size it reports; a larger packet is dropped and traced.
TEST(SimInstrumentCore, APacketLargerThanItsPacketSizeIsDropped) {
  struct Case {
    std::uint32_t packetSize;
    std::size_t dataBytes; // in one CITDataBlock: the packet is 22 bytes more
    bool taken;
  };
  // The limit is inclusive: 490 + 22 = 512 is taken, 491 + 22 = 513 is dropped. A packet size of 0
  // means no limit, so even 4022 bytes get through.
  for (const Case& c : {Case{512, 490, true}, Case{512, 491, false}, Case{512, 1996, false}, Case{4096, 1996, true},
                        Case{0, 4000, true}}) {
    SCOPED_TRACE(std::to_string(c.packetSize) + "/" + std::to_string(c.dataBytes));
    SimInstrumentConfig config = UpdateMode();
    config.maxPacketSize = c.packetSize;
    Instrument instrument(config);
    ASSERT_EQ(instrument.Ask(Erase(0)), Result(9, 0));
    // The announced 0x10000 bytes exceed the largest block tried, 4000, so a block can fail only
    // because of its packet size.
    ASSERT_EQ(instrument.Ask(Start(0x100000, 0x10000)), Result(3, 0));
    const Bytes data(c.dataBytes, 0x5A);
    const Bytes packet = DataBlock(data.data(), data.size());
    ASSERT_EQ(packet.size(), c.dataBytes + 22);
    EXPECT_EQ(instrument.Ask(packet), c.taken ? Result(5, 0) : Bytes{});
    const auto status = instrument.Core().GetStatus();
    // A dropped packet leaves no mark on the transfer; it only raises packetsRefused and gets its
    // line in the trace.
    EXPECT_EQ(status.receivedBytes, c.taken ? c.dataBytes : 0u);
    EXPECT_EQ(status.packetsRefused, c.taken ? 0u : 1u);
    const std::string dropped = "packet dropped: " + std::to_string(packet.size()) +
                                " bytes, larger than its packet size of " + std::to_string(c.packetSize);
    // Compares two truth values: the line must be there when the packet was dropped and must be
    // missing when it was taken.
    EXPECT_EQ(instrument.Trace().find(dropped) != std::string::npos, !c.taken) << instrument.Trace();
  }
}

// It reboots into the two modes it has; any other mode is ignored, as by the instrument.
TEST(SimInstrumentCore, UnknownRebootModesAreIgnored) {
  struct Case {
    std::uint8_t mode;
    bool restarts;
  };
  for (const Case& c : {Case{0, true}, Case{4, true}, Case{1, false}, Case{2, false}, Case{5, false}, Case{0x7F, false},
                        Case{0xFF, false}}) {
    // The cast prints the mode as a number; a std::uint8_t would be shown as a character.
    SCOPED_TRACE(int(c.mode));
    Instrument instrument;
    const auto outputs = instrument.Handle(MakePacket(kCtrl, 4, {c.mode}));
    // ASSERT, because outputs[0] is read below and must exist.
    ASSERT_EQ(outputs.size(), c.restarts ? 1u : 0u);
    if (c.restarts) {
      EXPECT_EQ(outputs[0].kind, SimOutput::Kind::Restart);
      EXPECT_EQ(outputs[0].mode, c.mode);
    } else {
      EXPECT_NE(instrument.Trace().find("CtrlReboot ignored: no mode " + std::to_string(c.mode)), std::string::npos);
    }
  }
}

// Without a trace it says in one line each when it reboots, installs and refuses to install.
TEST(SimInstrumentCore, RebootsAndInstallsAreNoticedInOneLineEach) {
  const Bytes image = LoadCarriedImage();
  Bytes broken = image;
  broken[40000] ^= 0x55;
  struct Case {
    const char* name;
    Bytes sent;
    std::string notices;
  };
  // The refusal text stops before its reason, which the test leaves open; that is why the notices
  // are compared only by their beginning.
  const Case cases[] = {
      {"installed", image, "sim: rebooting into update mode\nsim: restarting into its OS\nsim: installed v1.12\n"},
      {"refused", broken, "sim: rebooting into update mode\nsim: restarting into its OS\nsim: install refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream notices;
    // The default configuration starts in the OS, so the instrument first has to be rebooted into
    // update mode before it accepts an image. No trace is given, which leaves the notices as the
    // only output.
    CSimInstrumentCore core(SimInstrumentConfig{}, nullptr);
    core.SetNotices(&notices, "sim: ");
    auto handle = [&](const Bytes& packet) { return core.HandlePacket(packet.data(), packet.size()); };
    ASSERT_EQ(handle(MakePacket(kCtrl, 4, {0x04})).size(), 1u);
    core.Restart(true, 4);
    const std::uint32_t blocks = static_cast<std::uint32_t>((c.sent.size() + 0xFFFF) / 0x10000);
    for (std::uint32_t b = 0; b < blocks; ++b)
      handle(Erase(b));
    // The answers to the erase, start, data and end packets are not checked here. A step that
    // failed would show in the last notice, which would then not match.
    handle(Start(0x100000, static_cast<std::uint32_t>(c.sent.size())));
    // 480 + 22 = 502 bytes stay below the default packet size of 512.
    for (std::size_t sent = 0; sent < c.sent.size(); sent += 480)
      handle(DataBlock(c.sent.data() + sent, std::min<std::size_t>(480, c.sent.size() - sent)));
    handle(End(ByteSum16(c.sent.data(), static_cast<std::uint32_t>(c.sent.size()))));
    ASSERT_EQ(handle(kRebootToOs).size(), 1u);
    core.Restart(true, 0);
    const std::string said = notices.str();
    // rfind with position 0 can match only at the beginning, so this tests for a prefix. The count
    // of line breaks after it makes sure that no further line follows.
    EXPECT_EQ(said.rfind(c.notices, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
  }
}

TEST(SimInstrumentCore, TraceLinesBeginWithTheTimeOfDay) {
  Instrument instrument;
  instrument.Ask(kGetOsVersion);
  // Lines handed in from outside the core get the same time stamp. With the query and its answer
  // this makes the three lines counted below.
  instrument.Core().TraceLine("<> ioctl 0x2220D0 interface number -> 2 bytes: 00 00");
  std::istringstream lines(instrument.Trace());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The stamp takes 13 characters, as in "12:34:56.789 " with its space. ASSERT stops the test
    // before a shorter line is indexed past its end.
    ASSERT_GE(line.size(), 13u) << line;
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    // Joins the characters at 2, 5, 8 and 12, the two colons, the point and the closing space, and
    // compares them in one go.
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 1) + line.substr(12, 1), "::. ") << line;
  }
  EXPECT_EQ(count, 3);
}
