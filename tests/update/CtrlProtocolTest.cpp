/*
 * Drives CtrlProtocol through its version queries with fakes around it: packets and connections
 * come from FakePacketPort, time passes through CManualTimerService::Advance, and RecordingDisplay
 * collects what the user would see. On arrival the engine asks for the OS version, on the reply
 * for the boot version, and after the second reply it returns to Idle, enables the update and
 * shows the OS. A missing reply, an error or a message out of step can lead to Failed. Display
 * calls and sent packets are compared as whole lists, so tests clear them once the lead-in is
 * over.
 */
#include "msg/CManualTimerService.h"
#include "msg/CNullProtocol.h"
#include "tests/support/CarriedImage.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/FakePacketPort.h"
#include "update/CtrlProtocol.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Both queries are 19 bytes (0x13) of type 6 and differ in the one body byte, 0 for the OS and 4
// for the boot version, and therefore in the two closing bytes.
const Bytes kGetOsVersion{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x3A, 0xE4};
const Bytes kGetBootVersion{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x04, 0x7A, 0x60};

// The instrument's CtrlVersion reply: u8 kind, u16 version, u16 build.
Bytes Version(uint8_t kind, uint16_t version, uint16_t build) {
  // Numbers go high byte first: version 300 becomes 0x01, 0x2C.
  return Frame(7, 7, {kind, uint8_t(version >> 8), uint8_t(version), uint8_t(build >> 8), uint8_t(build)});
}
constexpr uint8_t kValid = 0;
constexpr uint8_t kUnavailable = 3;
const Bytes kInfoPacket = Frame(7, 1, {1, 2, 0, 3, 0, 5, 0, 6, 0, 7, 0, 0, 0, 8, 0});
const Bytes kProtocolsPacket = Frame(7, 3, {2, 2, 1, 6, 1});

// Its identity says it runs its OS (firmware kind 0).
const PortDeviceInfo kInstrument{110, 7, "Orla Tessa", "(unknown)", 0};

// ctrl comes last among the members because it is given the other three; it is destroyed first,
// while the port it takes itself off is still there. Receive returns void, as the ASSERT macros of
// GoogleTest need; a failed one leaves the helper, and the test runs on.
class CtrlEngine : public ::testing::Test {
protected:
  void Receive(const Bytes& packet) { ASSERT_EQ(port.Receive(packet), 0u); }
  void Connect(uint32_t packetSize = 64) { port.Connect(kInstrument, packetSize); }
  // Runs the idle cycle to its end with an instrument whose OS is the given version.
  void ConnectIdle(uint16_t version = 110, uint16_t build = 7) {
    // The two replies end the queries; the lists are then emptied, so that a test sees only what
    // its own steps cause. The boot version 200 appears in no text.
    Connect();
    Receive(Version(kValid, version, build));
    Receive(Version(kValid, 200, 3));
    display.calls.clear();
    port.sent.clear();
  }
  // The next instrument to arrive is asked for its versions afresh, and its OS is shown.
  void ExpectNextArrivalAskedAfresh() {
    // Leaves port.sent as it is: a test that also compares the packets clears that list itself
    // beforehand.
    display.calls.clear();
    Connect();
    Receive(Version(kValid, 110, 7));
    Receive(Version(kValid, 200, 3));
    EXPECT_EQ(display.calls, (Calls{"enable", "status: Your current OS is v1.10."}));
  }
  std::vector<Bytes> Sent() const {
    std::vector<Bytes> bytes;
    for (const auto& s : port.sent)
      bytes.push_back(s.bytes);
    return bytes;
  }

  FakePacketPort port;
  CManualTimerService clock;
  RecordingDisplay display;
  CtrlProtocol ctrl{display, &port, clock};
};

TEST_F(CtrlEngine, RegistersAsProtocol7ForItsWholeLife) {
  EXPECT_EQ(&port.GetProtocol(7), &ctrl);
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  // A second port, because protocol 7 on the first is taken by ctrl. Once the short-lived engine
  // is destroyed, its port hands out the null protocol in its place.
  FakePacketPort other;
  {
    CtrlProtocol shortLived(display, &other, clock);
    EXPECT_TRUE(other.IsRegistered(&shortLived));
  }
  EXPECT_EQ(&other.GetProtocol(7), &CNullProtocol::Instance());
}

TEST_F(CtrlEngine, ValidateImageKeepsTheCarriedVersion) {
  const std::vector<uint8_t> image = LoadCarriedImage();
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(ctrl.ValidateImage(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(ctrl.GetImageVersion(), 112);
  EXPECT_EQ(ctrl.GetImageBuild(), 228);
  EXPECT_EQ(display.calls, (Calls{"version: v1.12"}));

  // 64 zero bytes are no image: the check fails, and the numbers of the image accepted before stay
  // in place.
  const std::vector<uint8_t> broken(64, 0);
  EXPECT_FALSE(ctrl.ValidateImage(broken.data(), static_cast<uint32_t>(broken.size())));
  EXPECT_EQ(ctrl.GetImageVersion(), 112);
}

// The window checks its image before it starts USB: an engine made without a port takes one later,
// registers on it for its whole life and asks the instrument that connects for its OS version.
TEST_F(CtrlEngine, AnEngineMadeWithoutAPortTakesOneLater) {
  FakePacketPort later;
  {
    CtrlProtocol engine(display, nullptr, clock);
    const std::vector<uint8_t> image = LoadCarriedImage();
    ASSERT_TRUE(engine.ValidateImage(image.data(), static_cast<uint32_t>(image.size())));
    engine.AttachPort(&later);
    EXPECT_EQ(&later.GetProtocol(7), &engine);
    // An engine that has a port refuses another one, and the throw leaves the first attachment
    // working, as the query sent on connecting shows.
    EXPECT_THROW(engine.AttachPort(&port), std::logic_error);
    later.Connect(kInstrument, 64);
    ASSERT_EQ(later.sent.size(), 1u);
    EXPECT_EQ(later.sent[0].bytes, kGetOsVersion);
  }
  EXPECT_EQ(&later.GetProtocol(7), &CNullProtocol::Instance());
}

struct IdleCycleCase {
  uint16_t version, build;
  const char* status;
};

class CtrlIdleCycle : public CtrlEngine, public ::testing::WithParamInterface<IdleCycleCase> {};

TEST_P(CtrlIdleCycle, ConnectedInstrumentShowsItsOsAndEnablesUpdate) {
  const IdleCycleCase& c = GetParam();
  Connect();
  // The queries go one after the other: the boot query is not sent before the OS reply is in.
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitOsVersion);
  EXPECT_TRUE(ctrl.IsBusy());
  Receive(Version(kValid, c.version, c.build));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion, kGetBootVersion}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitBootVersion);
  EXPECT_TRUE(ctrl.IsBusy());
  // 300 differs from the OS versions of the cases, so a boot reply that overwrote the OS numbers
  // would show below.
  Receive(Version(kValid, 300, 1));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  EXPECT_FALSE(ctrl.IsBusy());
  EXPECT_EQ(display.calls, (Calls{"enable", c.status}));
  EXPECT_EQ(ctrl.GetOsVersion(), c.version);
  EXPECT_EQ(ctrl.GetOsBuild(), c.build);
  // Nothing is waited for any more.
  clock.Advance(60000);
  EXPECT_EQ(display.calls.size(), 2u);
}

// With the same build 45, version 123 names the build and 122 does not: the choice hangs on the
// version.
INSTANTIATE_TEST_SUITE_P(Versions, CtrlIdleCycle,
                         ::testing::Values(IdleCycleCase{123, 45, "status: Your current OS is v1.23, build 45."},
                                           IdleCycleCase{122, 45, "status: Your current OS is v1.22."},
                                           IdleCycleCase{110, 0, "status: Your current OS is v1.10."}));

struct UnavailableCase {
  uint8_t osKind, bootKind;
  Calls calls;
};

class CtrlUnavailableVersion : public CtrlEngine, public ::testing::WithParamInterface<UnavailableCase> {};

TEST_P(CtrlUnavailableVersion, SaysSoAndStillEnablesUpdate) {
  const UnavailableCase& c = GetParam();
  Connect();
  // The reply carries 123 and 45 whatever its kind; when the kind is kUnavailable, these numbers
  // must not reach the display.
  Receive(Version(c.osKind, 123, 45));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion, kGetBootVersion}));
  Receive(Version(c.bootKind, 1, 1));
  EXPECT_EQ(display.calls, c.calls);
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
}

// A status about a missing version comes before enable. The OS text closes the list only when the
// OS version was valid; a missing boot version does not hold it back.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CtrlUnavailableVersion,
    ::testing::Values(
        UnavailableCase{kUnavailable, kValid, {"status: Connected, but unable to get OS version and build.", "enable"}},
        UnavailableCase{kValid,
                        kUnavailable,
                        {"status: Connected, but unable to get boot version and build.", "enable",
                         "status: Your current OS is v1.23, build 45."}},
        UnavailableCase{kUnavailable,
                        kUnavailable,
                        {"status: Connected, but unable to get OS version and build.",
                         "status: Connected, but unable to get boot version and build.", "enable"}}));

TEST_F(CtrlEngine, NoAnswerTimesOutAfter20SecondsUntilTheNextArrival) {
  Connect();
  // The limit is 20000 ms after the query: one short of it nothing shows, and the next one brings
  // the message.
  clock.Advance(19999);
  EXPECT_TRUE(display.calls.empty());
  clock.Advance(1);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Timeout: No reply from synth", "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
  // Failed does not by itself mean a failed update: here only a query was running.
  EXPECT_FALSE(ctrl.HasUpdateFailed());
  EXPECT_FALSE(ctrl.IsBusy());
  // The late reply changes nothing.
  Receive(Version(kValid, 123, 45));
  EXPECT_EQ(display.calls.size(), 2u);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion}));

  // No update was running: plugged in again, the instrument is asked afresh.
  port.sent.clear();
  display.calls.clear();
  Connect();
  Receive(Version(kValid, 123, 45));
  Receive(Version(kValid, 200, 3));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion, kGetBootVersion}));
  EXPECT_EQ(display.calls, (Calls{"enable", "status: Your current OS is v1.23, build 45."}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
}

TEST_F(CtrlEngine, TheBootQueryHasItsOwnTwentySeconds) {
  Connect();
  clock.Advance(15000);
  Receive(Version(kValid, 123, 45));
  // By now 34999 ms have passed since the arrival, but only 19999 since the boot query. A time-out
  // carried over from the OS query would have struck at 20000.
  clock.Advance(19999);
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitBootVersion);
  clock.Advance(1);
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Timeout: No reply from synth", "disable"}));
}

TEST_F(CtrlEngine, UnpluggedWhileIdleAsksForTheInstrument) {
  ConnectIdle();
  // Disconnect also takes the device information off the port, so the text is the general request
  // to connect; BroadcastDisconnected in the next test leaves it in place, and the text can say
  // which instrument has gone.
  port.Disconnect();
  EXPECT_EQ(display.calls, (Calls{"message: Please connect your Orla Tessa to the USB port.", "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);

  // Plugged in again, the idle cycle runs again.
  Connect();
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion}));
}

TEST_F(CtrlEngine, UnpluggedWhileIdleNamesTheInstrumentWhenItsInformationIsStillThere) {
  ConnectIdle();
  port.BroadcastDisconnected();
  EXPECT_EQ(display.calls, (Calls{"message: Orla Tessa disconnected.", "disable"}));
}

struct LostContactCase {
  int repliesBefore; // 0: during the OS query, 1: during the boot query
  bool infoKept;
  const char* text;
};

class CtrlLostContact : public CtrlEngine, public ::testing::WithParamInterface<LostContactCase> {};

TEST_P(CtrlLostContact, UnpluggedDuringTheQueriesFailsUntilPluggedInAgain) {
  const LostContactCase& c = GetParam();
  Connect();
  for (int i = 0; i < c.repliesBefore; ++i)
    Receive(Version(kValid, 123, 45));
  // Puts the removal in the middle of a running time-out, which it has to stop.
  clock.Advance(5000);
  if (c.infoKept)
    port.BroadcastDisconnected();
  else
    port.Disconnect();
  EXPECT_EQ(display.calls, (Calls{c.text, "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
  EXPECT_FALSE(ctrl.IsBusy());
  // Nothing can answer from an instrument that has gone: no time-out replaces the text.
  clock.Advance(60000);
  Receive(Version(kValid, 123, 45));
  EXPECT_EQ(display.calls, (Calls{c.text, "disable"}));

  // BroadcastDisconnected left the information on the port; it is cleared by hand so that the next
  // arrival finds the port empty, as after Disconnect.
  port.deviceInfo.reset();
  port.sent.clear();
  ExpectNextArrivalAskedAfresh();
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion, kGetBootVersion}));
}

INSTANTIATE_TEST_SUITE_P(Queries, CtrlLostContact,
                         ::testing::Values(LostContactCase{0, false, "message: ERROR: Lost contact with instrument"},
                                           LostContactCase{1, false, "message: ERROR: Lost contact with instrument"},
                                           LostContactCase{0, true, "message: ERROR: Lost contact with Orla Tessa."}));

// An empty calls list means that the error is ignored, and the test then expects the state
// unchanged; anything else means Failed.
struct ErrorCase {
  bool querying; // false: idle after the cycle; true: waiting for the OS version
  uint32_t code;
  Calls calls;
};

class CtrlErrors : public CtrlEngine, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CtrlErrors, ReadFailuresAreIgnoredOnlyWhileIdle) {
  const ErrorCase& c = GetParam();
  if (c.querying) {
    Connect();
  } else {
    ConnectIdle();
  }
  const CtrlProtocol::State before = ctrl.GetState();
  port.BroadcastError({c.code, 0});
  EXPECT_EQ(display.calls, c.calls);
  EXPECT_EQ(ctrl.GetState(), c.calls.empty() ? before : CtrlProtocol::Failed);
}

// The same 19 and 21 that pass unnoticed while idle end a running query. 20 and 2 are shown even
// when idle.
INSTANTIATE_TEST_SUITE_P(
    Codes, CtrlErrors,
    ::testing::Values(ErrorCase{false, 19, {}}, ErrorCase{false, 21, {}},
                      ErrorCase{false, 20, {"message: CtrlProtocol::OnError 20 (transport text 20)", "disable"}},
                      ErrorCase{false, 2, {"message: CtrlProtocol::OnError 2 (Message CRC error)", "disable"}},
                      ErrorCase{true, 19, {"message: CtrlProtocol::OnError 19 (transport text 19)", "disable"}},
                      ErrorCase{true, 21, {"message: CtrlProtocol::OnError 21 (transport text 21)", "disable"}}));

TEST_F(CtrlEngine, ReadFailuresAreIgnoredOnceFailedButOtherErrorsAreShown) {
  Connect();
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  display.calls.clear();
  port.BroadcastError({19, 0});
  port.BroadcastError({21, 0});
  EXPECT_TRUE(display.calls.empty());
  port.BroadcastError({3, 0});
  // No second disable: the engine is already Failed, so just the text is new.
  EXPECT_EQ(display.calls, (Calls{"message: CtrlProtocol::OnError 3 (Buffer size error)"}));
}

TEST_F(CtrlEngine, BufferTakesTheInstrumentsPacketSize) {
  // 18 bytes cannot hold the 19-byte version query: the send fails and the engine with it.
  Connect(18);
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(display.calls, (Calls{"message: CtrlProtocol::OnError 6 (Send failed)", "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
}

TEST_F(CtrlEngine, SmallestFittingBufferIsEnough) {
  // Exactly the size of the query: 16 bytes before the body, 1 of body and 2 after it.
  Connect(19);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion}));
}

struct UnexpectedCase {
  Bytes packet;
  Calls calls;
};

class CtrlRepliesInIdle : public CtrlEngine, public ::testing::WithParamInterface<UnexpectedCase> {};

TEST_P(CtrlRepliesInIdle, InfoAndProtocolsAreOutOfStepButAVersionIsIgnored) {
  const UnexpectedCase& c = GetParam();
  ConnectIdle();
  Receive(c.packet);
  EXPECT_EQ(display.calls, c.calls);
  EXPECT_EQ(ctrl.GetState(), c.calls.empty() ? CtrlProtocol::Idle : CtrlProtocol::Failed);
  // ConnectIdle emptied the list, so this shows that the engine answers none of these packets, not
  // even the requests.
  EXPECT_TRUE(port.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CtrlRepliesInIdle,
    ::testing::Values(UnexpectedCase{kInfoPacket, {"message: Unexpected message. State seems broken.", "disable"}},
                      UnexpectedCase{kProtocolsPacket, {"message: Unexpected message. State seems broken.", "disable"}},
                      UnexpectedCase{Version(kValid, 1, 2), {}},
                      // The program's own requests and the unused types are ignored.
                      UnexpectedCase{Frame(7, 0, {}), {}}, UnexpectedCase{Frame(7, 2, {}), {}},
                      UnexpectedCase{Frame(7, 4, {0}), {}}, UnexpectedCase{Frame(7, 5, {0, 0, 0, 1}), {}},
                      UnexpectedCase{Frame(7, 6, {0}), {}}, UnexpectedCase{Frame(7, 8, {0, 0, 0, 1}), {}},
                      UnexpectedCase{Frame(7, 9, {1}), {}}));

TEST_F(CtrlEngine, OutOfStepReplyDuringAQueryStopsItsTimer) {
  Connect();
  Receive(kInfoPacket);
  EXPECT_EQ(display.calls, (Calls{"message: Unexpected message. State seems broken.", "disable"}));
  // The message out of step has stopped the 20-second timer; otherwise a third call would follow.
  clock.Advance(60000);
  EXPECT_EQ(display.calls.size(), 2u);
}

TEST_F(CtrlEngine, StrayVersionLeavesARunningTimeOutAlone) {
  Connect();
  // A damaged reply: Failed, while the OS query's time-out still runs.
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  Receive(Version(kValid, 123, 45));
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  // The late version is ignored in Failed and does not stop the timer, so the time-out text
  // follows; disable came with the first message and is not repeated.
  EXPECT_EQ(display.calls, (Calls{"message: CtrlProtocol::OnError 2 (Message CRC error)", "disable",
                                  "message: ERROR: Timeout: No reply from synth"}));
}

// Outside an update nothing is final: an unexpected packet while idle, then the instrument
// plugged in again, shows its version again.
TEST_F(CtrlEngine, UnexpectedPacketWhileIdleIsOverOnceReplugged) {
  ConnectIdle();
  Receive(kInfoPacket);
  ASSERT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
  port.Disconnect();
  // A removal in Failed leads back to Idle, whereas one during a query leads to Failed.
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  ExpectNextArrivalAskedAfresh();
}

// The read failure a departing instrument causes comes first; its removal then names the cause,
// and the next arrival is asked afresh.
TEST_F(CtrlEngine, ReadFailureThenRemovalDuringTheQueriesShowsTheLostContact) {
  Connect();
  port.BroadcastError({19, 0});
  port.Disconnect();
  EXPECT_EQ(display.calls, (Calls{"message: CtrlProtocol::OnError 19 (transport text 19)", "disable",
                                  "message: ERROR: Lost contact with instrument"}));
  // The error had already made the engine Failed, so the removal takes it to Idle. It also stops
  // the query's timer, as the next minute shows.
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  clock.Advance(60000);
  EXPECT_EQ(display.calls.size(), 3u);
  ExpectNextArrivalAskedAfresh();
}

// An instrument replaced before its removal reached the engine is asked afresh.
TEST_F(CtrlEngine, ArrivalDuringTheQueriesStartsThemAgain) {
  Connect();
  clock.Advance(15000);
  Connect();
  EXPECT_EQ(Sent(), (std::vector<Bytes>{kGetOsVersion, kGetOsVersion}));
  // This ends 34999 ms after the first arrival, past its limit, but within the 20 seconds that the
  // second one started.
  clock.Advance(19999);
  Receive(Version(kValid, 110, 7));
  Receive(Version(kValid, 200, 3));
  EXPECT_EQ(display.calls, (Calls{"enable", "status: Your current OS is v1.10."}));
}

TEST_F(CtrlEngine, InstrumentHeldByAnotherProgramIsNamedAsSuch) {
  port.BroadcastOpenFailed({14, 0});
  // The user is told and the update disabled, yet the engine stays Idle, so nothing needs
  // resetting before the next arrival.
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: Unable to open Orla Tessa: transport text 14", "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  // Once it can be opened, it is asked as usual.
  ExpectNextArrivalAskedAfresh();
}

TEST_F(CtrlEngine, TransferEndWithoutATransferIsOutOfStep) {
  ConnectIdle();
  ctrl.OnTransferDone(TransferOutcome::Done);
  EXPECT_EQ(display.calls, (Calls{"message: Unexpected message. State seems broken.", "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
}

TEST_F(CtrlEngine, StartUpdateRefusesWhileQuerying) {
  const std::vector<uint8_t> image = LoadCarriedImage();
  Connect();
  // Drops the OS query from the list, so the check below proves that the refusal sends nothing.
  port.sent.clear();
  EXPECT_FALSE(ctrl.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(display.calls, (Calls{"message: Cannot process files if not idle."}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitOsVersion);
  EXPECT_TRUE(port.sent.empty());
  // The query goes on undisturbed.
  Receive(Version(kValid, 123, 45));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitBootVersion);
}

TEST_F(CtrlEngine, StartUpdateRefusesOnceFailed) {
  const std::vector<uint8_t> image = LoadCarriedImage();
  Connect();
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  display.calls.clear();
  // The refusal follows the state, not the connection: the instrument is still plugged in here.
  EXPECT_FALSE(ctrl.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(display.calls, (Calls{"message: Cannot process files if not idle."}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
}

TEST_F(CtrlEngine, StartUpdateRefusesWithoutAnInstrument) {
  const std::vector<uint8_t> image = LoadCarriedImage();
  EXPECT_FALSE(ctrl.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: No Orla Tessa connected."}));
  // After a removal the engine is Idle again, as it is before the first arrival; so it is the
  // missing instrument, not the state, that refuses the update in both cases.
  ConnectIdle();
  port.Disconnect();
  display.calls.clear();
  EXPECT_FALSE(ctrl.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: No Orla Tessa connected."}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
}

TEST_F(CtrlEngine, StartUpdateRefusesAnInvalidBlockTable) {
  ConnectIdle();
  // 64 zero bytes hold no valid header. The check comes before the first packet, and the engine
  // stays Idle, so a new attempt is not refused for its state.
  const std::vector<uint8_t> empty(64, 0);
  EXPECT_FALSE(ctrl.StartUpdate(empty.data(), static_cast<uint32_t>(empty.size())));
  EXPECT_EQ(display.calls,
            (Calls{"status: ERROR: CAB-file header is invalid.", "message: ERROR: CAB-file header is invalid."}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  EXPECT_TRUE(port.sent.empty());
}

TEST(CtrlEngineWithoutPort, NeverSeesAnInstrument) {
  CManualTimerService clock;
  RecordingDisplay display;
  // With a null port the missing instrument has to be noticed before anything is sent through it;
  // the answer is the same as from a port that has no instrument.
  CtrlProtocol ctrl(display, nullptr, clock);
  const std::vector<uint8_t> image = LoadCarriedImage();
  EXPECT_FALSE(ctrl.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
  EXPECT_EQ(display.calls, (Calls{"message: ERROR: No Orla Tessa connected."}));
}

} // namespace
