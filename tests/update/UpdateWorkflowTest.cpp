/*
 * Runs the whole update engine, CtrlProtocol, against a fake packet port, a scripted instrument, a
 * recording display and a clock that moves only when a test advances it. The fixture holds these
 * parts; DriveTo brings an update to a chosen stage, Mark sets the point from which calls and
 * packets count, and a test then applies one event and compares texts, packets and state.
 * Table-driven suites cover single transitions, failures, packet sizes, version questions and
 * silent phases, while longer tests walk a whole update. A second fixture adds a journal in a
 * temporary folder, for the records and reports that updates leave behind.
 */
#include "display/CDisplayProtocol.h"
#include "it/CITProtocol.h"
#include "msg/CManualTimerService.h"
#include "msg/CNullProtocol.h"
#include "tests/support/CarriedImage.h"
#include "tests/support/RecordingDisplay.h"
#include "tests/support/ScriptedInstrument.h"
#include "tests/support/TempFolder.h"
#include "tests/support/FakePacketPort.h"
#include "update/CUpdateJournal.h"
#include "update/CtrlProtocol.h"
#include "update/VersionCheck.h"
#include "image/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using Packets = std::vector<Bytes>;

// The control requests of the update, written out.
const Bytes kGetInfo{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0xD3};
// Bytes 0 to 3 give the length of the whole packet, here 0x12 = 18, bytes 4 to 7 the protocol, 7
// for control, and bytes 12 to 15 the message type, here 2. The last two bytes change with the
// content, so a changed request needs new ones. Tests compare whole packets, so each byte counts.
const Bytes kGetProtocols{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x67, 0x91};
// Message type 4 carries one data byte, at offset 16, which makes the packet 0x13 = 19 bytes long.
// The byte is the mode to reboot into: 4 here, the same value as kModeUpdate, and 0 in
// kRebootToOs, the same as kModeOs.
const Bytes kRebootToUpdate{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x1C, 0x02};
const Bytes kRebootToOs{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x5C, 0x86};
// Protocol 2, type 0: this one is sent by the transfer engine and not by the control engine, so
// ControlSent leaves it out and a test has to look in port.sent for it.
const Bytes kMemoryInfoRequest{0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x1F};

// The instrument's replies: CtrlInfo with the mode it runs, CtrlProtocols listing protocols.
Bytes Info(uint8_t mode) { return Frame(7, 1, {1, 2, 0, 3, mode, 5, 0, 6, 0, 7, 0, 0, 0, 8, 0}); }
// The body is a count followed by two bytes per protocol, its index and a 1. Protocols({2, 6})
// gives the body 2, 2, 1, 6, 1. In these tests 2 is the image transfer, 6 the display and 7 the
// control protocol.
Bytes Protocols(const std::vector<uint8_t>& indices) {
  Bytes body{static_cast<uint8_t>(indices.size())};
  for (uint8_t index : indices)
    body.insert(body.end(), {index, 1});
  return Frame(7, 3, body);
}
// Both numbers go high byte first: Version(112, 228) has the body 0, 0x00, 0x70, 0x00, 0xE4. The
// leading 0 matters, since a reply that starts with 3 instead is used below as one that leaves the
// installed version unknown.
Bytes Version(uint16_t version, uint16_t build) {
  return Frame(7, 7, {0, uint8_t(version >> 8), uint8_t(version), uint8_t(build >> 8), uint8_t(build)});
}
// The mode values serve three purposes that must agree: the mode byte in Info, the data byte of
// the reboot requests, and the firmware kind in the PortDeviceInfo constants.
constexpr uint8_t kModeOs = 0;
constexpr uint8_t kModeUpdate = 4;

// Large enough for each request of the update; tests about small packets pass their own size to
// ConnectIdle or to the port.
constexpr uint32_t kPacketSize = 4096;
// Identities with their firmware kind: 0 the OS, 4 the update firmware.
const PortDeviceInfo kNormalOs{110, 7, "Orla Tessa", "OT-0042", 0};
// Version 1 is what WithSerial recognises the update firmware by, so it must stay different from
// the OS versions used here.
const PortDeviceInfo kUpdateFirmware{1, 3, "Orla Tessa", "OT-0042", 4};
// The carried image's version and build.
const PortDeviceInfo kUpdated{112, 228, "Orla Tessa", "OT-0042", 0};
// Differs from kUpdated in the build alone, 229 against 228, so a restart check that compared only
// the versions would wrongly pass it.
const PortDeviceInfo kOtherBuild{112, 229, "Orla Tessa", "OT-0042", 0};

// Where the update stands; AwaitInfoAfterReboot is AwaitInfo once the instrument has rebooted.
enum class Stage {
  Idle,
  AwaitInfo,
  AwaitRebootDisconnect,
  AwaitUpdateModeConnect,
  // Kept apart from AwaitInfo although the engine reports the same state for both, because the
  // answers lead elsewhere: an instrument still in OS mode is told to reboot the first time, but
  // after the reboot the same reply fails the update. Without that difference an instrument that
  // never changes mode would be rebooted again and again.
  AwaitInfoAfterReboot,
  AwaitProtocols,
  Transferring,
  AwaitRestartDisconnect,
  AwaitRestartConnect,
};

// What can happen to a running update, each value mapped by Apply to one call on the port, the
// clock, the instrument or the engine. The events can be combined freely with the stages, so the
// table can also hold those that come at the wrong time.
enum class Event {
  StartUpdate,
  Arrive,
  ArriveUpdated,
  ArriveOtherBuild,
  Remove,
  // Reports the removal through BroadcastDisconnected instead of Disconnect. The text then names
  // the product, \"Lost contact with Orla Tessa.\", where a plain Remove gives \"Lost contact with
  // instrument\".
  RemoveKeepingInfo,
  InfoOs,
  InfoUpdate,
  ProtocolsWithIT,
  ProtocolsWithoutIT,
  InstrumentAnswers,
  TransferDone,
  Version,
  BulkReadError,
  InterruptReadError,
  CrcError,
  Wait,
};

// Holds the engine and everything it talks to, so that each test starts from a fresh, validated
// image and an unplugged port. Nothing happens by itself: replies come from Receive or
// instrument.Run, and time passes through clock.Advance.
class UpdateWorkflow : public ::testing::Test {
protected:
  // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and cannot be
  // used in a constructor.
  UpdateWorkflow() { EXPECT_TRUE(ctrl.ValidateImage(image.data(), static_cast<uint32_t>(image.size()))); }

  // A result of 0 means that the port found an engine for the packet and took it. Tests in which a
  // packet may rightly be refused call port.Receive directly, since this helper would fail them.
  void Receive(const Bytes& packet) { ASSERT_EQ(port.Receive(packet), 0u); }
  bool StartUpdate() { return ctrl.StartUpdate(image.data(), static_cast<uint32_t>(image.size())); }
  // Plugs in an instrument with its normal OS and runs the idle cycle to its end.
  void ConnectIdle(uint32_t packetSize = kPacketSize) {
    port.Connect(kNormalOs, packetSize);
    // Two version replies end the idle cycle. The first carries the OS version, which the status
    // text and the version question are based on; the second answers the query that follows it.
    // With only one of them the cycle would still be waiting.
    Receive(Version(110, 7));
    Receive(Version(200, 3));
  }

  // Reaches a stage by first driving to the one before it, then adding the single step between
  // them, so each stage is built from real traffic and not by setting state. Call it once per test
  // on a fresh fixture, as the recursion ends in a new ConnectIdle. For example, Transferring goes
  // through Idle, AwaitInfo and AwaitProtocols. It returns void because ASSERT_TRUE needs that.
  void DriveTo(Stage stage) {
    switch (stage) {
    case Stage::Idle:
      ConnectIdle();
      break;
    case Stage::AwaitInfo:
      DriveTo(Stage::Idle);
      ASSERT_TRUE(StartUpdate());
      break;
    case Stage::AwaitRebootDisconnect:
      DriveTo(Stage::AwaitInfo);
      Receive(Info(kModeOs));
      break;
    case Stage::AwaitUpdateModeConnect:
      DriveTo(Stage::AwaitRebootDisconnect);
      port.Disconnect();
      break;
    case Stage::AwaitInfoAfterReboot:
      DriveTo(Stage::AwaitUpdateModeConnect);
      port.Connect(kUpdateFirmware, kPacketSize);
      break;
    case Stage::AwaitProtocols:
      // Takes the short way from AwaitInfo, with an instrument that already says it is in update
      // mode. The later stages build on this one, so their history holds no reboot to update mode
      // and only one info request.
      DriveTo(Stage::AwaitInfo);
      Receive(Info(kModeUpdate));
      break;
    case Stage::Transferring: // waiting for the memory-info reply
      DriveTo(Stage::AwaitProtocols);
      Receive(Protocols({2}));
      break;
    case Stage::AwaitRestartDisconnect:
      DriveTo(Stage::Transferring);
      // Run answers the engine's requests until the transfer is over, after which the engine has
      // sent the reboot to the OS and waits for the instrument to leave.
      instrument.Run();
      break;
    case Stage::AwaitRestartConnect:
      DriveTo(Stage::AwaitRestartDisconnect);
      port.Disconnect();
      break;
    }
  }

  // Performs exactly one event on a fixture that DriveTo has prepared. The result of StartUpdate
  // is dropped on purpose, since some rows press Update while an update runs and judge the refusal
  // by its text and by the unchanged state.
  void Apply(Event event) {
    switch (event) {
    case Event::StartUpdate:
      StartUpdate();
      break;
    case Event::Arrive:
      port.Connect(kUpdateFirmware, kPacketSize);
      break;
    case Event::ArriveUpdated:
      port.Connect(kUpdated, kPacketSize);
      break;
    case Event::ArriveOtherBuild:
      port.Connect(kOtherBuild, kPacketSize);
      break;
    case Event::Remove:
      port.Disconnect();
      break;
    case Event::RemoveKeepingInfo:
      port.BroadcastDisconnected();
      break;
    case Event::InfoOs:
      Receive(Info(kModeOs));
      break;
    case Event::InfoUpdate:
      Receive(Info(kModeUpdate));
      break;
    case Event::ProtocolsWithIT:
      Receive(Protocols({2}));
      break;
    case Event::ProtocolsWithoutIT:
      Receive(Protocols({6}));
      break;
    case Event::InstrumentAnswers:
      instrument.Run();
      break;
    case Event::TransferDone:
      ctrl.OnTransferDone(TransferOutcome::Done);
      break;
    case Event::Version:
      Receive(Version(1, 2));
      break;
    case Event::BulkReadError:
      // The codes 19 and 21 are transport errors, whose text comes from the fake port as
      // \"transport text 19\"; the CRC error is one of the protocol's own and has a fixed text.
      // The engine forgives only the read failures, and only while the instrument is expected to
      // leave.
      port.BroadcastError({19, 0});
      break;
    case Event::InterruptReadError:
      port.BroadcastError({21, 0});
      break;
    case Event::CrcError:
      port.BroadcastError({ProtocolError::kMessageCrcError, 0});
      break;
    case Event::Wait:
      // Ten times the reply time-out, so a stage that has a time-out has surely reached it, and a
      // stage that stays unchanged is shown to wait without one.
      clock.Advance(10 * CProtocolTimer::kReplyTimeoutMs);
      break;
    }
  }

  // Forgets what happened so far.
  void Mark() {
    // The display's calls are cleared, but of the sent packets only the count is remembered. The
    // list in port.sent must stay whole, because positions in it are used elsewhere, as by
    // instrument.holdAt.
    display.calls.clear();
    m_mark = port.sent.size();
  }
  // The window's calls since the mark, without the gauge.
  Calls Messages() const {
    // rfind with start position 0 can match only at the beginning of the string, so this drops the
    // calls that start with \"progress: \". Everything else stays, including \"enable\",
    // \"disable\" and the status texts, so an expected list has to name those too.
    Calls messages;
    std::copy_if(display.calls.begin(), display.calls.end(), std::back_inserter(messages),
                 [](const std::string& call) { return call.rfind("progress: ", 0) != 0; });
    return messages;
  }
  // The control packets sent since the mark.
  Packets ControlSent() const {
    // Starts at the index that Mark stored, or at 0 if Mark was not called, and picks packets by
    // the engine that sent them. The transfer and display engines share the same port, and their
    // many packets would otherwise drown the few control requests.
    Packets packets;
    for (size_t i = m_mark; i < port.sent.size(); ++i)
      if (port.sent[i].protocol == &ctrl)
        packets.push_back(port.sent[i].bytes);
    return packets;
  }

  // The order of these members matters. The engine is built from the display, the port and the
  // clock, so they are declared before it, and members are destroyed in reverse order, so the port
  // is still there when the engine takes itself off it.
  const std::vector<uint8_t> image = LoadCarriedImage();
  FakePacketPort port;
  CManualTimerService clock;
  RecordingDisplay display;
  CtrlProtocol ctrl{display, &port, clock};
  ScriptedInstrument instrument{port, &clock};

private:
  // Index in port.sent of the first packet after the last Mark.
  size_t m_mark = 0;
};

// One transition: drive to from, apply event, then compare the texts, the control packets, the
// state and the timer. An empty list of calls or packets is an expectation too, namely that
// nothing was shown or sent.
struct Row {
  // Becomes part of the gtest name, so it must be unique within the table and use only letters,
  // digits and underscores.
  const char* name;
  Stage from;
  Event event;
  Calls calls;
  Packets sent;
  CtrlProtocol::State next;
  // False for the rows that end in Transferring, although the wait there does time out: that
  // time-out does not come from the control engine's own timer. True can also go with Failed,
  // since a read error while awaiting the info leaves the timer running.
  bool replyTimed; // the control engine's reply timer runs afterwards
};

class UpdateTransitions : public UpdateWorkflow, public ::testing::WithParamInterface<Row> {};

TEST_P(UpdateTransitions, FollowTheTable) {
  const Row& row = GetParam();
  DriveTo(row.from);
  // Everything that DriveTo caused is forgotten here, so a row lists only what its own event
  // brings about.
  Mark();
  Apply(row.event);
  EXPECT_EQ(Messages(), row.calls);
  // Compares the packets in full and in order, so a request that is sent twice or to the wrong
  // mode fails the row.
  EXPECT_EQ(ControlSent(), row.sent);
  EXPECT_EQ(ctrl.GetState(), row.next);
  EXPECT_EQ(ctrl.IsTimeoutRunning(), row.replyTimed);
}

using S = CtrlProtocol;
const char* const kUnexpected = "message: Unexpected message. State seems broken.";
const char* const kLostContact = "message: ERROR: Lost contact with instrument";
// The same text is expected from the control engine's time-out and from the one during the
// transfer.
const char* const kTimeout = "message: ERROR: Timeout: No reply from synth";
const char* const kNotIdle = "message: Cannot process files if not idle.";

// Rows are grouped by kind of event. Three rules show in them: a protocol reply out of step fails
// the update with kUnexpected, while a version reply is ignored; an arrival out of turn fails it
// without a text; and the waits for the instrument to leave or return have no time-out, since a
// reboot may take long. Pressing Update again changes nothing but shows kNotIdle. A new engine
// state needs its rows here and a stage in DriveTo.
INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateTransitions,
    ::testing::Values(
        // The sequence.
        Row{"IdleStartUpdate", Stage::Idle, Event::StartUpdate, {}, {kGetInfo}, S::AwaitInfo, true},
        Row{"InfoInUpdateMode", Stage::AwaitInfo, Event::InfoUpdate, {}, {kGetProtocols}, S::AwaitProtocols, true},
        Row{"InfoInOsMode", Stage::AwaitInfo, Event::InfoOs, {}, {kRebootToUpdate}, S::AwaitRebootDisconnect, false},
        Row{"InfoInOsModeAfterReboot",
            Stage::AwaitInfoAfterReboot,
            Event::InfoOs,
            {"message: ERROR: Synth is still not in update mode after reboot."},
            {},
            S::Failed,
            false},
        Row{"InfoInUpdateModeAfterReboot",
            Stage::AwaitInfoAfterReboot,
            Event::InfoUpdate,
            {},
            {kGetProtocols},
            S::AwaitProtocols,
            true},
        Row{"LeavesForUpdateMode",
            Stage::AwaitRebootDisconnect,
            Event::Remove,
            {"message: Rebooting to update mode..."},
            {},
            S::AwaitUpdateModeConnect,
            false},
        Row{"BackInUpdateMode", Stage::AwaitUpdateModeConnect, Event::Arrive, {}, {kGetInfo}, S::AwaitInfo, true},
        Row{"NoITProtocol",
            Stage::AwaitProtocols,
            Event::ProtocolsWithoutIT,
            {"message: ERROR: Instrument does not support IT-protocol."},
            {},
            S::Failed,
            false},
        Row{"ITProtocol", Stage::AwaitProtocols, Event::ProtocolsWithIT, {}, {}, S::Transferring, false},
        Row{"TransferDone",
            Stage::Transferring,
            Event::InstrumentAnswers,
            {"message: Freeing space for update...", "message: Sending update...", "message: Restarting..."},
            {kRebootToOs},
            S::AwaitRestartDisconnect,
            false},
        Row{"TransferFailed", Stage::Transferring, Event::Wait, {kTimeout}, {}, S::Failed, false},
        Row{"LeavesForRestart",
            Stage::AwaitRestartDisconnect,
            Event::Remove,
            {"message: Waiting for reboot to complete..."},
            {},
            S::AwaitRestartConnect,
            false},
        Row{"BackUpdated",
            Stage::AwaitRestartConnect,
            Event::ArriveUpdated,
            {"message: Update completed successfully."},
            {},
            S::Idle,
            false},
        Row{"BackWithAnotherBuild",
            Stage::AwaitRestartConnect,
            Event::ArriveOtherBuild,
            {"message: ERROR: Update seems to have failed. Orla Tessa has version 112, build 229"},
            {},
            S::Failed,
            false},
        // An arrival nobody waits for.
        Row{"ArriveAwaitingInfo", Stage::AwaitInfo, Event::Arrive, {}, {}, S::Failed, false},
        Row{"ArriveBeforeLeaving", Stage::AwaitRebootDisconnect, Event::Arrive, {}, {}, S::Failed, false},
        Row{"ArriveAwaitingProtocols", Stage::AwaitProtocols, Event::Arrive, {}, {}, S::Failed, false},
        Row{"ArriveTransferring", Stage::Transferring, Event::Arrive, {}, {}, S::Failed, false},
        Row{"ArriveBeforeRestart", Stage::AwaitRestartDisconnect, Event::ArriveUpdated, {}, {}, S::Failed, false},
        // A removal nobody waits for.
        Row{"RemoveAwaitingInfo", Stage::AwaitInfo, Event::Remove, {kLostContact}, {}, S::Failed, false},
        Row{"RemoveAwaitingUpdateMode",
            Stage::AwaitUpdateModeConnect,
            Event::Remove,
            {kLostContact},
            {},
            S::Failed,
            false},
        Row{"RemoveAwaitingInfoAfterReboot",
            Stage::AwaitInfoAfterReboot,
            Event::Remove,
            {kLostContact},
            {},
            S::Failed,
            false},
        Row{"RemoveAwaitingProtocols",
            Stage::AwaitProtocols,
            Event::RemoveKeepingInfo,
            {"message: ERROR: Lost contact with Orla Tessa."},
            {},
            S::Failed,
            false},
        Row{"RemoveTransferring", Stage::Transferring, Event::Remove, {kLostContact}, {}, S::Failed, false},
        Row{"RemoveAwaitingRestart", Stage::AwaitRestartConnect, Event::Remove, {kLostContact}, {}, S::Failed, false},
        // Replies and reports out of step.
        Row{"InfoAwaitingProtocols", Stage::AwaitProtocols, Event::InfoUpdate, {kUnexpected}, {}, S::Failed, false},
        Row{"InfoBeforeLeaving", Stage::AwaitRebootDisconnect, Event::InfoUpdate, {kUnexpected}, {}, S::Failed, false},
        Row{"InfoTransferring", Stage::Transferring, Event::InfoUpdate, {kUnexpected}, {}, S::Failed, false},
        Row{"ProtocolsAwaitingInfo", Stage::AwaitInfo, Event::ProtocolsWithIT, {kUnexpected}, {}, S::Failed, false},
        Row{"ProtocolsTransferring", Stage::Transferring, Event::ProtocolsWithIT, {kUnexpected}, {}, S::Failed, false},
        Row{"ProtocolsAwaitingRestart",
            Stage::AwaitRestartConnect,
            Event::ProtocolsWithIT,
            {kUnexpected},
            {},
            S::Failed,
            false},
        Row{"TransferDoneAwaitingInfo", Stage::AwaitInfo, Event::TransferDone, {kUnexpected}, {}, S::Failed, false},
        Row{"TransferDoneTwice",
            Stage::AwaitRestartDisconnect,
            Event::TransferDone,
            {kUnexpected},
            {},
            S::Failed,
            false},
        Row{"VersionAwaitingInfo", Stage::AwaitInfo, Event::Version, {}, {}, S::AwaitInfo, true},
        Row{"VersionTransferring", Stage::Transferring, Event::Version, {}, {}, S::Transferring, false},
        Row{"VersionAwaitingRestart",
            Stage::AwaitRestartConnect,
            Event::Version,
            {},
            {},
            S::AwaitRestartConnect,
            false},
        // Errors: a departing instrument's read failures are expected only while it leaves.
        Row{"BulkReadErrorLeavingForUpdateMode",
            Stage::AwaitRebootDisconnect,
            Event::BulkReadError,
            {},
            {},
            S::AwaitRebootDisconnect,
            false},
        Row{"InterruptReadErrorLeavingForRestart",
            Stage::AwaitRestartDisconnect,
            Event::InterruptReadError,
            {},
            {},
            S::AwaitRestartDisconnect,
            false},
        Row{"BulkReadErrorAwaitingInfo",
            Stage::AwaitInfo,
            Event::BulkReadError,
            {"message: CtrlProtocol::OnError 19 (transport text 19)"},
            {},
            S::Failed,
            true},
        Row{"BulkReadErrorAwaitingUpdateMode",
            Stage::AwaitUpdateModeConnect,
            Event::BulkReadError,
            {"message: CtrlProtocol::OnError 19 (transport text 19)"},
            {},
            S::Failed,
            false},
        Row{"CrcErrorLeavingForRestart",
            Stage::AwaitRestartDisconnect,
            Event::CrcError,
            {"message: CtrlProtocol::OnError 2 (Message CRC error)"},
            {},
            S::Failed,
            false},
        Row{"CrcErrorTransferring",
            Stage::Transferring,
            Event::CrcError,
            {"message: CITProtocol::OnError 2 (Message CRC error)",
             "message: CtrlProtocol::OnError 2 (Message CRC error)"},
            {},
            S::Failed,
            false},
        // Waits with and without a time-out.
        Row{"NoInfo", Stage::AwaitInfo, Event::Wait, {kTimeout}, {}, S::Failed, false},
        Row{"NoInfoAfterReboot", Stage::AwaitInfoAfterReboot, Event::Wait, {kTimeout}, {}, S::Failed, false},
        Row{"NoProtocols", Stage::AwaitProtocols, Event::Wait, {kTimeout}, {}, S::Failed, false},
        Row{"NeverLeavesForUpdateMode",
            Stage::AwaitRebootDisconnect,
            Event::Wait,
            {},
            {},
            S::AwaitRebootDisconnect,
            false},
        Row{"NeverBackInUpdateMode",
            Stage::AwaitUpdateModeConnect,
            Event::Wait,
            {},
            {},
            S::AwaitUpdateModeConnect,
            false},
        Row{"NeverLeavesForRestart",
            Stage::AwaitRestartDisconnect,
            Event::Wait,
            {},
            {},
            S::AwaitRestartDisconnect,
            false},
        Row{"NeverBackFromRestart", Stage::AwaitRestartConnect, Event::Wait, {}, {}, S::AwaitRestartConnect, false},
        // Update pressed again while one runs.
        Row{"StartUpdateAwaitingInfo", Stage::AwaitInfo, Event::StartUpdate, {kNotIdle}, {}, S::AwaitInfo, true},
        Row{"StartUpdateTransferring", Stage::Transferring, Event::StartUpdate, {kNotIdle}, {}, S::Transferring, false},
        Row{"StartUpdateAwaitingRestart",
            Stage::AwaitRestartConnect,
            Event::StartUpdate,
            {kNotIdle},
            {},
            S::AwaitRestartConnect,
            false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(UpdateWorkflow, FullUpdateFromTheNormalOs) {
  ConnectIdle();
  // The version is shown with its last two digits as the minor part, so 110 reads v1.10.
  EXPECT_EQ(display.calls.back(), "status: Your current OS is v1.10.");
  Mark();
  ASSERT_TRUE(StartUpdate());
  EXPECT_TRUE(ctrl.IsBusy());
  // An instrument in OS mode has to be rebooted first, so the info is asked for twice in this
  // test: once to learn the mode, and once after the reconnect to confirm that the reboot worked.
  Receive(Info(kModeOs));
  port.Disconnect();
  port.Connect(kUpdateFirmware, kPacketSize);
  Receive(Info(kModeUpdate));
  // Protocol 6 in the list is what makes the engine use the instrument's display for the transfer.
  Receive(Protocols({2, 6}));
  EXPECT_TRUE(ctrl.GetSupportsDisplay());
  instrument.Run();
  EXPECT_TRUE(ctrl.IsBusy());
  port.Disconnect();
  port.Connect(kUpdated, kPacketSize);

  EXPECT_EQ(Messages(),
            (Calls{"message: Rebooting to update mode...", "message: Freeing space for update...",
                   "message: Sending update...", "message: Restarting...", "message: Waiting for reboot to complete...",
                   "message: Update completed successfully."}));
  // Messages leaves the gauge out, so its full marks are counted in the raw calls. The gauge
  // reaches 100 twice in one update.
  EXPECT_EQ(std::count(display.calls.begin(), display.calls.end(), "progress: 100"), 2);
  EXPECT_EQ(ControlSent(), (Packets{kGetInfo, kRebootToUpdate, kGetInfo, kGetProtocols, kRebootToOs}));
  // The bytes that the instrument collected must equal the carried image, which shows that no
  // block was lost, repeated or put out of order.
  EXPECT_EQ(instrument.data, image);
  EXPECT_EQ(instrument.log.front(), "display info");
  EXPECT_NE(std::find(instrument.log.begin(), instrument.log.end(), "text 0 Receiving..."), instrument.log.end());
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  EXPECT_FALSE(ctrl.IsBusy());

  // The button stays disabled until the instrument is plugged in again.
  EXPECT_EQ(std::count(display.calls.begin(), display.calls.end(), "enable"), 0);
  // The arrival that completed the update asked for no versions, so the idle cycle that enables
  // the button runs only after this second arrival.
  port.Disconnect();
  port.Connect(kUpdated, kPacketSize);
  Receive(Version(112, 228));
  Receive(Version(200, 3));
  EXPECT_EQ(display.calls.back(), "status: Your current OS is v1.12.");
  EXPECT_EQ(std::count(display.calls.begin(), display.calls.end(), "enable"), 1);
}

TEST_F(UpdateWorkflow, InstrumentAlreadyInUpdateModeIsNotRebooted) {
  ConnectIdle();
  Mark();
  ASSERT_TRUE(StartUpdate());
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  port.Disconnect();
  port.Connect(kUpdated, kPacketSize);
  EXPECT_EQ(ControlSent(), (Packets{kGetInfo, kGetProtocols, kRebootToOs}));
  EXPECT_EQ(Messages(),
            (Calls{"message: Freeing space for update...", "message: Sending update...", "message: Restarting...",
                   "message: Waiting for reboot to complete...", "message: Update completed successfully."}));
}

// A protocol list as the instrument sends it, and whether the update should then use the
// instrument's display.
struct DisplayListCase {
  std::vector<uint8_t> protocols;
  bool display;
};

class UpdateDisplayChoice : public UpdateWorkflow, public ::testing::WithParamInterface<DisplayListCase> {};

TEST_P(UpdateDisplayChoice, TheInstrumentsDisplayIsUsedWhenItIsListed) {
  DriveTo(Stage::AwaitProtocols);
  Mark();
  Receive(Protocols(GetParam().protocols));
  // Must be fatal, because the lines below call through this pointer.
  ASSERT_NE(ctrl.GetITProtocol(), nullptr);
  EXPECT_EQ(&port.GetProtocol(2), ctrl.GetITProtocol());
  EXPECT_EQ(ctrl.GetSupportsDisplay(), GetParam().display);
  EXPECT_EQ(ctrl.GetITProtocol()->GetDisplayProtocol() != nullptr, GetParam().display);
  instrument.Run();
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitRestartDisconnect);
  // Looks at the packets and not only at the flags: byte 7 is the low byte of the protocol number,
  // so one packet to the display protocol is enough to show that it was used.
  const bool anyToDisplay = std::any_of(port.sent.begin(), port.sent.end(), [](const FakePacketPort::Sent& s) {
    return s.bytes[7] == ScriptedInstrument::kDisplay;
  });
  EXPECT_EQ(anyToDisplay, GetParam().display);
}

// The three lists show that protocol 6 alone decides about the display, and that neither its place
// nor an additional protocol such as 7 matters.
INSTANTIATE_TEST_SUITE_P(Lists, UpdateDisplayChoice,
                         ::testing::Values(DisplayListCase{{2}, false}, DisplayListCase{{2, 6}, true},
                                           DisplayListCase{{6, 2, 7}, true}));

// The list names the display and control protocols but not 2, so no transfer engine is made. The
// port then answers for index 2 with the shared CNullProtocol object and not with a null pointer,
// so callers may use the result without a check.
TEST_F(UpdateWorkflow, NoTransferWithoutTheImageTransferProtocol) {
  DriveTo(Stage::AwaitProtocols);
  Receive(Protocols({6, 7}));
  EXPECT_EQ(ctrl.GetITProtocol(), nullptr);
  EXPECT_EQ(&port.GetProtocol(2), &CNullProtocol::Instance());
}

// On the protocol list the control engine hands over: it sends nothing more itself, and the next
// packet, asking for the memory info, already belongs to the transfer engine.
TEST_F(UpdateWorkflow, TransferStartsWithTheMemoryInfoRequest) {
  DriveTo(Stage::AwaitProtocols);
  Mark();
  Receive(Protocols({2}));
  ASSERT_EQ(ControlSent(), Packets{});
  EXPECT_EQ(port.sent.back().bytes, kMemoryInfoRequest);
  EXPECT_EQ(port.sent.back().protocol, ctrl.GetITProtocol());
}

// Both engines report the error, the transfer engine first. The memory-info request is still
// unanswered, and its time-out runs on, so one time-out period later its text comes as the last
// one.
TEST_F(UpdateWorkflow, ProtocolErrorDuringTheTransferEndsWithTheTimeOut) {
  DriveTo(Stage::Transferring);
  Mark();
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  EXPECT_EQ(Messages(), (Calls{"message: CITProtocol::OnError 2 (Message CRC error)",
                               "message: CtrlProtocol::OnError 2 (Message CRC error)", kTimeout}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
}

// Once an update has failed, its first failure's text stays: a minute later, a late reply, a
// late display answer, errors, and the instrument coming and going change no text and send
// nothing. Where a request is left unanswered after a protocol error, its time-out is the last.
enum class Failure { LostInstrument, Departure, WriteFoundItGone, WriteFailed, TimeOut, Refusal, DamagedReply };

// A failure at a stage, with the complete list of texts it may cause. Whatever follows the failure
// must add nothing to this list.
struct AfterFailureRow {
  const char* name;
  Stage stage;
  Failure failure;
  Calls calls;
};

class UpdateAfterFailure : public UpdateWorkflow, public ::testing::WithParamInterface<AfterFailureRow> {
protected:
  // Brings about one way for an update to fail. The pairs of calls matter: a departing instrument
  // first causes a read or write error and only then is reported as removed, so the lost contact
  // is the last text and no time-out follows. After WriteFailed the instrument is still there, and
  // the time-out comes last instead.
  void Fail(Failure failure) {
    switch (failure) {
    case Failure::LostInstrument:
      port.Disconnect();
      break;
    case Failure::Departure: // the read failure a departing instrument causes, then its removal
      port.BroadcastError({19, 0});
      port.Disconnect();
      break;
    case Failure::WriteFoundItGone: // a write refused at once by a device that has left, then its removal
      port.BroadcastError({20, FakePacketPort::kGoneDetail});
      port.Disconnect();
      break;
    case Failure::WriteFailed: // for another reason: the instrument is still there
      port.BroadcastError({20, 0});
      break;
    case Failure::TimeOut:
      clock.Advance(CProtocolTimer::kReplyTimeoutMs);
      break;
    case Failure::Refusal: // in the transfer: an erase refused; before it: no IT protocol
      // The engine's state decides what a refusal is. In the transfer, the instrument refuses an
      // erase request, message type 8, for block 1 with code 3, and these two numbers return in
      // the text \"Synth refused to erase block 1: 3\". Before the transfer, a protocol list
      // without 2 plays the part.
      if (ctrl.GetState() == CtrlProtocol::Transferring) {
        instrument.refusals = {{ScriptedInstrument::kIT, 8, 1, 3}};
        instrument.Run();
      } else {
        Receive(Protocols({6}));
      }
      break;
    case Failure::DamagedReply:
      port.BroadcastError({ProtocolError::kMessageCrcError, 0});
      break;
    }
  }
};

TEST_P(UpdateAfterFailure, NothingOfTheFailedUpdateShowsAgain) {
  const AfterFailureRow& row = GetParam();
  DriveTo(row.stage);
  Mark();
  Fail(row.failure);
  // Long enough for the time-out of an unanswered request, which some rows expect as their last
  // text; afterwards nothing may be left that could still speak.
  clock.Advance(60000);
  // Late replies of every protocol; one without a protocol to go to is refused by the port.
  port.Receive(Frame(2, 1, ScriptedInstrument::MemoryInfo(0x1000, 65536)));
  port.Receive(Frame(2, 9, {0x00, 0x00}));
  // These go through the checked helper, because the control engine stays registered after a
  // failure and must still accept its packets, just without acting on them.
  Receive(Info(kModeUpdate));
  Receive(Protocols({2, 6}));
  port.BroadcastError({ProtocolError::kMessageCrcError, 0});
  port.BroadcastError({19, 0});
  clock.Advance(60000);
  EXPECT_EQ(Messages(), row.calls);
  EXPECT_TRUE(ctrl.HasUpdateFailed());
  // Unplugged and plugged in again: still nothing, and nothing asked.
  const size_t sent = port.sent.size();
  // A normal arrival starts the version queries. After a failed update it must not, because their
  // outcome would replace the text that tells the owner what went wrong, so the number of sent
  // packets has to stay the same.
  port.Disconnect();
  port.Connect(kNormalOs, kPacketSize);
  EXPECT_EQ(Messages(), row.calls);
  EXPECT_EQ(port.sent.size(), sent);
  EXPECT_TRUE(ctrl.HasUpdateFailed());
}

const char* const kCtrlCrc = "message: CtrlProtocol::OnError 2 (Message CRC error)";

// Where the instrument is gone, the lost contact ends the list; where it is still there but a
// request stays unanswered, the time-out does. A refusal is an answer, so neither follows it.
// During the transfer an error appears twice, once from each engine.
INSTANTIATE_TEST_SUITE_P(
    Failures, UpdateAfterFailure,
    ::testing::Values(AfterFailureRow{"LostAwaitingInfo", Stage::AwaitInfo, Failure::LostInstrument, {kLostContact}},
                      AfterFailureRow{"LostTransferring", Stage::Transferring, Failure::LostInstrument, {kLostContact}},
                      AfterFailureRow{"DepartedAwaitingInfo",
                                      Stage::AwaitInfo,
                                      Failure::Departure,
                                      {"message: CtrlProtocol::OnError 19 (transport text 19)", kLostContact}},
                      AfterFailureRow{"DepartedTransferring",
                                      Stage::Transferring,
                                      Failure::Departure,
                                      {"message: CITProtocol::OnError 19 (transport text 19)",
                                       "message: CtrlProtocol::OnError 19 (transport text 19)", kLostContact}},
                      AfterFailureRow{"WriteFoundItGoneTransferring",
                                      Stage::Transferring,
                                      Failure::WriteFoundItGone,
                                      {"message: CITProtocol::OnError 20 (transport text 20)",
                                       "message: CtrlProtocol::OnError 20 (transport text 20)", kLostContact}},
                      AfterFailureRow{"WriteFailedTransferring",
                                      Stage::Transferring,
                                      Failure::WriteFailed,
                                      {"message: CITProtocol::OnError 20 (transport text 20)",
                                       "message: CtrlProtocol::OnError 20 (transport text 20)", kTimeout}},
                      AfterFailureRow{"TimeOutAwaitingInfo", Stage::AwaitInfo, Failure::TimeOut, {kTimeout}},
                      AfterFailureRow{"TimeOutTransferring", Stage::Transferring, Failure::TimeOut, {kTimeout}},
                      AfterFailureRow{"RefusedProtocols",
                                      Stage::AwaitProtocols,
                                      Failure::Refusal,
                                      {"message: ERROR: Instrument does not support IT-protocol."}},
                      AfterFailureRow{"RefusedErase",
                                      Stage::Transferring,
                                      Failure::Refusal,
                                      {"message: Freeing space for update...",
                                       "message: ERROR: Synth refused to erase block 1: 3"}},
                      AfterFailureRow{"DamagedInfo", Stage::AwaitInfo, Failure::DamagedReply, {kCtrlCrc, kTimeout}},
                      AfterFailureRow{"DamagedMemoryInfo",
                                      Stage::Transferring,
                                      Failure::DamagedReply,
                                      {"message: CITProtocol::OnError 2 (Message CRC error)", kCtrlCrc, kTimeout}}),
    [](const ::testing::TestParamInfo<AfterFailureRow>& info) { return std::string(info.param.name); });

// The wrong build on return is the failure here. Mark comes after it, so the same instrument
// coming back once more, and a minute of waiting, must leave no trace at all.
TEST_F(UpdateWorkflow, FailedRestartCheckStaysTheLastText) {
  DriveTo(Stage::AwaitRestartConnect);
  port.Connect(kOtherBuild, kPacketSize);
  Mark();
  port.Disconnect();
  port.Connect(kOtherBuild, kPacketSize);
  clock.Advance(60000);
  EXPECT_EQ(Messages(), Calls{});
  // Checked in addition to Messages, which leaves the gauge out: not even a progress call may
  // come.
  EXPECT_EQ(display.calls.size(), 0u);
  EXPECT_TRUE(ctrl.HasUpdateFailed());
}

// After a refused erase the engine must not send the reboot to the OS, which is why the control
// packets are expected to be empty.
TEST_F(UpdateWorkflow, RefusedEraseEndsTheUpdate) {
  instrument.refusals = {{ScriptedInstrument::kIT, 8, 1, 3}};
  DriveTo(Stage::Transferring);
  Mark();
  instrument.Run();
  EXPECT_EQ(Messages(),
            (Calls{"message: Freeing space for update...", "message: ERROR: Synth refused to erase block 1: 3"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
  EXPECT_FALSE(ctrl.IsBusy());
  EXPECT_TRUE(ControlSent().empty());
}

// A packet size that the port reports on arrival, and whether an update may start with it.
struct PacketSizeCase {
  uint32_t packetSize;
  bool accepted;
};

class UpdatePacketSize : public UpdateWorkflow, public ::testing::WithParamInterface<PacketSizeCase> {};

// A size that is too small must be found before anything is sent. The instrument then stays as it
// was, and the engine stays Idle and not Failed, so a later arrival with larger packets can still
// be updated.
TEST_P(UpdatePacketSize, PacketsMustHaveRoomForData) {
  ConnectIdle(GetParam().packetSize);
  Mark();
  EXPECT_EQ(StartUpdate(), GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_EQ(ControlSent(), (Packets{kGetInfo}));
    EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitInfo);
  } else {
    EXPECT_EQ(Messages(), (Calls{"message: ERROR: Packet size of " + std::to_string(GetParam().packetSize) +
                                 " bytes is too small for the update, which needs 35."}));
    EXPECT_TRUE(ControlSent().empty());
    EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  }
}

// 34 and 35 are the two sides of the limit. A data block needs 22 bytes around its data, so 22
// leaves no room for image bytes, and 30 would leave 8 but is still too small for the longest
// request.
INSTANTIATE_TEST_SUITE_P(Sizes, UpdatePacketSize,
                         ::testing::Values(PacketSizeCase{19, false}, PacketSizeCase{22, false},
                                           PacketSizeCase{30, false}, PacketSizeCase{34, false},
                                           PacketSizeCase{35, true}, PacketSizeCase{64, true}));

// 35 bytes hold the longest request of the update, "Receiving..." on the display.
TEST_F(UpdateWorkflow, SmallPacketsCarryTheWholeImage) {
  ConnectIdle(35);
  ASSERT_TRUE(StartUpdate());
  Receive(Info(kModeUpdate));
  Receive(Protocols({2, 6}));
  instrument.Run();
  // With 35-byte packets each block carries 35 - 22 = 13 bytes of the image. Adding 12 before the
  // division rounds up, so a last, partly filled block counts: 100 bytes would give (100 + 12) /
  // 13 = 8 blocks, seven full ones and one with 9 bytes.
  EXPECT_EQ(instrument.blockSizes.size(), (image.size() + 12) / 13);
  EXPECT_EQ(instrument.data, image);
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitRestartDisconnect);
}

// Runs two updates on one engine with different packet sizes. The transfer engine of the first
// stays registered after its update, so it has to stand errors, late replies and a new packet size
// without disturbing the idle cycle, until the second transfer takes its place.
TEST_F(UpdateWorkflow, NextUpdateReplacesTheEngineOfTheLast) {
  DriveTo(Stage::AwaitRestartConnect);
  port.Connect(kUpdated, kPacketSize);
  ASSERT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  // Plugged in again with other packets: the buffer is replaced while the last update's engine
  // stays registered until the next transfer; what the instrument causes meanwhile reaches it.
  port.Disconnect();
  port.BroadcastError({19, 0});
  ConnectIdle(512);
  // A late erase reply for the finished transfer. Receive demands that the port accepts it, which
  // works only because the old engine is still registered for protocol 2.
  Receive(Frame(2, 9, {0x00, 0x00}));
  ASSERT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
  // The last packet still comes from the control engine, so the old transfer engine answered
  // neither the error nor the late reply.
  EXPECT_EQ(port.sent.back().protocol, &ctrl);

  Mark();
  // The instrument adds up what it receives over all its runs, so the first image has to go before
  // the second can be compared.
  instrument.data.clear();
  instrument.blockSizes.clear();
  ASSERT_TRUE(StartUpdate());
  Receive(Info(kModeUpdate));
  Receive(Protocols({2, 6}));
  instrument.Run();
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitRestartDisconnect);
  EXPECT_EQ(instrument.data, image);
  // 512 - 22 = 490 bytes of data: the second transfer works with the new packet size and not with
  // the 4096 of the first.
  EXPECT_EQ(instrument.blockSizes.front(), 490u);
  EXPECT_EQ(&port.GetProtocol(2), ctrl.GetITProtocol());
  EXPECT_EQ(&port.GetProtocol(6), ctrl.GetITProtocol()->GetDisplayProtocol());
}

TEST_F(UpdateWorkflow, EngineLeavesThePortWithTheControlEngine) {
  FakePacketPort other;
  ScriptedInstrument otherInstrument{other};
  {
    // Lives in its own scope so that it is destroyed in the middle of a transfer, while the port
    // and the clock live on. That is when a leftover registration or timer would point to an
    // engine that no longer exists.
    CtrlProtocol shortLived(display, &other, clock);
    ASSERT_TRUE(shortLived.ValidateImage(image.data(), static_cast<uint32_t>(image.size())));
    other.Connect(kNormalOs, kPacketSize);
    ASSERT_EQ(other.Receive(Version(110, 7)), 0u);
    ASSERT_EQ(other.Receive(Version(200, 3)), 0u);
    ASSERT_TRUE(shortLived.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
    ASSERT_EQ(other.Receive(Info(kModeUpdate)), 0u);
    ASSERT_EQ(other.Receive(Protocols({2, 6})), 0u);
    ASSERT_EQ(shortLived.GetState(), CtrlProtocol::Transferring);
  }
  // Transfer, display and control: all three must be off the port, although only the control
  // engine was destroyed here directly, so it has to take the other two with it.
  for (uint32_t index : {2u, 6u, 7u})
    EXPECT_EQ(&other.GetProtocol(index), &CNullProtocol::Instance());
  // Nothing of it is left to time out.
  clock.Advance(10 * CProtocolTimer::kReplyTimeoutMs);
}

// The journal: one record per update, finished, failed or cut short by the program's end.
class UpdateJournalWorkflow : public UpdateWorkflow {
protected:
  // The journal belongs to this class and the engine to the base class, so the journal is
  // destroyed first. The destructor therefore has to take it from the engine again, or the engine
  // would keep a pointer to a dead object.
  UpdateJournalWorkflow() { ctrl.SetJournal(&journal); }
  // The engine outlives the journal here: an update it still runs goes unrecorded.
  ~UpdateJournalWorkflow() override { ctrl.SetJournal(nullptr); }

  // Sets the firmware kind from the version and leaves the serial number as it is: version 1, the
  // update firmware, gives 4, and others such as 110 or 112 give 0. It works on a copy, so the
  // shared constants stay unchanged.
  static PortDeviceInfo WithSerial(PortDeviceInfo info) {
    info.firmwareKind = info.firmwareVersion == kUpdateFirmware.firmwareVersion ? 4 : 0;
    return info;
  }

  // Declared before the journal, whose path is made from it, and removed after it.
  TempFolder folder;
  CUpdateJournal journal{(folder.path / "orla-tessa-update").u8string()};
};

TEST_F(UpdateJournalWorkflow, AFinishedUpdateIsRecorded) {
  port.Connect(WithSerial(kNormalOs), kPacketSize);
  Receive(Version(110, 7));
  Receive(Version(200, 3));
  // Given before the update starts and still expected in its record, so a note waits for the next
  // update.
  ctrl.AddRecordNote("a note for support");
  ASSERT_TRUE(StartUpdate());
  // The clock moves only at these three points, so the phases can be checked to the millisecond:
  // 100 up to the info reply, 7000 for the reboot to update mode and 30000 for the restart.
  clock.Advance(100);
  Receive(Info(kModeOs));
  clock.Advance(7000);
  port.Disconnect();
  port.Connect(WithSerial(kUpdateFirmware), kPacketSize);
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  clock.Advance(30000);
  port.Disconnect();
  port.Connect(WithSerial(kUpdated), kPacketSize);
  ASSERT_EQ(display.calls.back(), "message: Update completed successfully.");

  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 1u);
  const UpdateRecord& r = records[0];
  EXPECT_EQ(r.result, "done");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.failedIn, "");
  EXPECT_EQ(r.toolVersion, MORVIK_TOOL_VERSION);
  EXPECT_EQ(r.imageVersion, 112);
  EXPECT_EQ(r.imageBuild, 228);
  EXPECT_EQ(r.imageSha256, Sha256Hex(image.data(), image.size()));
  EXPECT_EQ(r.product, "Orla Tessa");
  EXPECT_EQ(r.serialNumber, "OT-0042");
  EXPECT_EQ(r.modeBefore, "os");
  EXPECT_EQ(r.osVersionBefore, 110);
  EXPECT_EQ(r.osBuildBefore, 7);
  EXPECT_EQ(r.osVersionAfter, 112);
  EXPECT_EQ(r.osBuildAfter, 228);
  EXPECT_EQ(r.packetSize, kPacketSize);
  EXPECT_EQ(r.notes, std::vector<std::string>{"a note for support"});
  // A time such as 2026-12-01T10:00:00Z has 20 characters. Only the length is checked, since the
  // value depends on the day of the run.
  EXPECT_EQ(r.start.size(), 20u);
  EXPECT_EQ(r.end.size(), 20u);
  std::vector<std::string> phases;
  for (const auto& phase : r.phasesMs)
    phases.push_back(phase.first);
  // The order is part of the check: phases are listed as they were passed through, and each
  // appears once.
  EXPECT_EQ(phases, (std::vector<std::string>{"prepare", "rebootToUpdateMode", "checks", "erase", "send", "restart"}));
  EXPECT_EQ(r.PhaseMs("prepare"), 100u);
  EXPECT_EQ(r.PhaseMs("rebootToUpdateMode"), 7000u);
  EXPECT_EQ(r.PhaseMs("restart"), 30000u);
  EXPECT_FALSE(display.reportOffered);
}

TEST_F(UpdateJournalWorkflow, AFailedUpdateIsRecordedWithItsFirstFailure) {
  instrument.refusals = {{ScriptedInstrument::kIT, 8, 1, 3}};
  DriveTo(Stage::Transferring);
  instrument.Run();
  // Later texts of the failed update do not replace the first failure.
  clock.Advance(10 * CProtocolTimer::kReplyTimeoutMs);
  // The removal and the time-outs before it come after the update has ended, so they must neither
  // add a second record nor change the first.
  port.Disconnect();
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, "failed");
  EXPECT_EQ(records[0].failure, "ERROR: Synth refused to erase block 1: 3");
  EXPECT_EQ(records[0].failedIn, "erase");
  // The instrument was plugged in with an OS identity, but DriveTo lets its info reply say update
  // mode. The record follows the reply, so it holds \"update\".
  EXPECT_EQ(records[0].modeBefore, "update");
  // The instrument never came back from a restart, so there is no version to record.
  EXPECT_EQ(records[0].osVersionAfter, UpdateRecord::kUnknown);
  EXPECT_TRUE(display.reportOffered);
  ASSERT_TRUE(ctrl.GetLastRecord().has_value());
  EXPECT_EQ(ctrl.GetLastRecord()->failure, records[0].failure);
}

TEST_F(UpdateJournalWorkflow, AnUpdateCutShortByTheProgramsEndIsRecorded) {
  FakePacketPort other;
  {
    // A second engine is needed because the one in the fixture outlives the journal. This one is
    // destroyed in the middle of the reboot while the journal is still open, and its destructor
    // has to write the record.
    CtrlProtocol shortLived(display, &other, clock);
    shortLived.SetJournal(&journal);
    ASSERT_TRUE(shortLived.ValidateImage(image.data(), static_cast<uint32_t>(image.size())));
    other.Connect(kNormalOs, kPacketSize);
    ASSERT_EQ(other.Receive(Version(110, 7)), 0u);
    ASSERT_EQ(other.Receive(Version(200, 3)), 0u);
    ASSERT_TRUE(shortLived.StartUpdate(image.data(), static_cast<uint32_t>(image.size())));
    ASSERT_EQ(other.Receive(Info(kModeOs)), 0u);
    clock.Advance(2500);
  }
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, "interrupted");
  EXPECT_EQ(records[0].failedIn, "rebootToUpdateMode");
  // The phase that was cut short is closed at the moment the engine ends, so the 2500 ms that
  // passed in it are not lost.
  EXPECT_EQ(records[0].PhaseMs("rebootToUpdateMode"), 2500u);
}

// Idle cycles and refused starts are no updates.
TEST_F(UpdateJournalWorkflow, NothingButUpdatesIsRecorded) {
  ConnectIdle();
  port.Disconnect();
  port.Connect(kNormalOs, kPacketSize);
  // The second arrival gets no replies, so its queries time out. Even that failure leaves no
  // record, because Update was never pressed.
  clock.Advance(10 * CProtocolTimer::kReplyTimeoutMs);
  EXPECT_TRUE(journal.Read().empty());
}

TEST(InstalledOsComparison, FollowsVersionThenBuild) {
  // Each case is compared with the carried 112, build 228. The version decides first, so 111 with
  // build 999 is older and 113 with build 0 newer; the build counts only between equal versions.
  // 0xFFFF in either place makes the result Unknown, even if the other number matches.
  const struct {
    uint16_t version, build;
    InstalledOs expected;
  } cases[] = {
      {110, 7, InstalledOs::Older},        {112, 227, InstalledOs::Older},      {112, 228, InstalledOs::Same},
      {112, 229, InstalledOs::Newer},      {113, 0, InstalledOs::Newer},        {111, 999, InstalledOs::Older},
      {0xFFFF, 228, InstalledOs::Unknown}, {112, 0xFFFF, InstalledOs::Unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareInstalledOs(c.version, c.build, 112, 228), c.expected) << c.version << ", " << c.build;
}

struct VersionCase {
  const char* name;
  Bytes osVersion; // the instrument's reply to the OS version query
  bool answer;
  const char* question; // none: not asked
  bool started;
};

class UpdateVersionCheck : public UpdateWorkflow, public ::testing::WithParamInterface<VersionCase> {};

// An installed OS that is older or unknown starts without a question; the same or a newer one
// needs a yes.
TEST_P(UpdateVersionCheck, AsksBeforeReplacingTheSameOrANewerOs) {
  const VersionCase& c = GetParam();
  port.Connect(kNormalOs, kPacketSize);
  Receive(c.osVersion);
  Receive(Version(200, 3));
  // The cases that expect no question set the answer to false. If the engine did ask, the update
  // would not start and the case would fail.
  display.answer = c.answer;
  Mark();
  EXPECT_EQ(StartUpdate(), c.started);
  // A null question stands for an empty list, so this also fails if a question appears where none
  // should, or if one is asked twice.
  EXPECT_EQ(display.questions, c.question ? std::vector<std::string>{c.question} : std::vector<std::string>{});
  if (c.started) {
    EXPECT_EQ(ControlSent(), Packets{kGetInfo});
    EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitInfo);
  } else {
    // Nothing was sent; the button is there for another try, and the owner is told why.
    EXPECT_TRUE(ControlSent().empty());
    EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
    EXPECT_EQ(display.calls, Calls{"enable"});
    EXPECT_EQ(display.hints.back(), "The update was not started.");
  }
}

// Besides the yes and no of each question the list holds a reply that gives no version, which must
// not keep the owner from updating. In NewerBuildNo the versions are equal, and build 229 against
// the carried 228 makes the installed OS the newer one.
const VersionCase kVersionCases[] = {
    {"Older", Version(110, 7), false, nullptr, true},
    {"Unknown", Frame(7, 7, {3, 0, 0, 0, 0}), false, nullptr, true},
    {"SameYes", Version(112, 228), true, "Your Orla Tessa already runs OS v1.12. Install it again?", true},
    {"SameNo", Version(112, 228), false, "Your Orla Tessa already runs OS v1.12. Install it again?", false},
    {"NewerYes", Version(113, 4), true,
     "Your Orla Tessa runs OS v1.13, build 4, which is newer than OS v1.12 that this program installs. Replace it "
     "with the older OS v1.12?",
     true},
    {"NewerNo", Version(113, 4), false,
     "Your Orla Tessa runs OS v1.13, build 4, which is newer than OS v1.12 that this program installs. Replace it "
     "with the older OS v1.12?",
     false},
    {"NewerBuildNo", Version(112, 229), false,
     "Your Orla Tessa runs OS v1.12, which is newer than OS v1.12 that this program installs. Replace it with the "
     "older OS v1.12?",
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateVersionCheck, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An instrument left in update mode by an update that did not end: the owner learns why, and one
// press finishes it without asking about versions.
TEST_F(UpdateWorkflow, AnInstrumentInUpdateModeIsFinishedWithOnePress) {
  PortDeviceInfo inUpdateMode = kUpdateFirmware;
  inUpdateMode.firmwareKind = 4;
  port.Connect(inUpdateMode, kPacketSize);
  // The same version and build as the carried image. An instrument running its OS would get the
  // question whether to install it again; in update mode there must be none, because the earlier
  // update is unfinished whatever the numbers say.
  Receive(Version(112, 228));
  Receive(Version(200, 3));
  EXPECT_EQ(display.hints, std::vector<std::string>{"An earlier update did not finish. Press Update to finish it."});
  // A question, if there were one, would be declined and the start would fail.
  display.answer = false;
  Mark();
  ASSERT_TRUE(StartUpdate());
  EXPECT_TRUE(display.questions.empty());
  // Starting the update clears the hint, which would otherwise still ask the owner to press
  // Update.
  EXPECT_EQ(display.hints.back(), "");
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  port.Disconnect();
  port.Connect(kUpdated, kPacketSize);
  EXPECT_EQ(ControlSent(), (Packets{kGetInfo, kGetProtocols, kRebootToOs}));
  EXPECT_EQ(display.calls.back(), "message: Update completed successfully.");
}

TEST_F(UpdateWorkflow, AnInstrumentInItsOsGetsNoWordOfAnEarlierUpdate) {
  PortDeviceInfo normal = kNormalOs;
  normal.firmwareKind = 0;
  port.Connect(normal, kPacketSize);
  Receive(Version(110, 7));
  Receive(Version(200, 3));
  EXPECT_TRUE(display.hints.empty());
}

// What the owner sees during each silent phase: the time so far and what is normal, and past three
// times that a calm word; the waits go on.
constexpr const char* kCalm =
    "This takes longer than usual, but the update goes on: keep your Orla Tessa connected and switched on. If its "
    "display stays dark for more than 30 minutes, switch it off and on again and press Update to finish the update.";

enum class SilentPhase { RebootToUpdateMode, Erase, Restart };

// How long a phase has been silent, the line expected for it, and whether the calm text follows on
// a new line.
struct SilentCase {
  const char* name;
  SilentPhase phase;
  uint64_t waitMs;
  const char* hint;
  bool calm;
};

class UpdateSilentPhases : public UpdateJournalWorkflow, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(UpdateSilentPhases, ShowWhatIsNormal) {
  const SilentCase& c = GetParam();
  // An earlier update of this instrument whose erase took 4 seconds; its other phases are not in
  // the record, so the defaults stand for them.
  UpdateRecord earlier;
  // The serial number is that of the test instrument, which makes this record count for its usual
  // times. It must be in the journal before DriveTo starts the update.
  earlier.start = "2026-12-01T10:00:00Z";
  earlier.result = "done";
  earlier.serialNumber = "OT-0042";
  earlier.phasesMs = {{"erase", 4000}};
  ASSERT_TRUE(journal.Append(earlier));
  CtrlProtocol::State waiting = CtrlProtocol::Idle;
  switch (c.phase) {
  case SilentPhase::RebootToUpdateMode:
    DriveTo(Stage::AwaitRebootDisconnect);
    waiting = CtrlProtocol::AwaitRebootDisconnect;
    break;
  case SilentPhase::Erase:
    // The memory-info request has been sent and is not answered yet, so the next packet the engine
    // sends, the first erase request, gets the index port.sent.size(). Holding at that index
    // leaves the engine in the erase phase.
    DriveTo(Stage::Transferring);
    // The first erase request stays unanswered.
    instrument.holdAt = port.sent.size();
    instrument.Run();
    waiting = CtrlProtocol::Transferring;
    break;
  case SilentPhase::Restart:
    DriveTo(Stage::AwaitRestartConnect);
    waiting = CtrlProtocol::AwaitRestartConnect;
    break;
  }
  // DriveTo itself does not advance the clock, so the time shown is the time waited here.
  clock.Advance(c.waitMs);
  const std::string expected = c.calm ? std::string(c.hint) + "\n" + kCalm : std::string(c.hint);
  EXPECT_EQ(display.hints.back(), expected);
  // However long the wait, even an hour for the reboot, the phase must only be explained and never
  // ended.
  EXPECT_EQ(ctrl.GetState(), waiting);
}

// The calm text comes after three times the usual duration: 3 x 15 = 45, so 46 seconds has it; 3 x
// 4 = 12, so 13 has it; 3 x 30 = 90, so 91 has it. The hour checks the format, which gains a field
// for hours at 3600 seconds.
const SilentCase kSilentCases[] = {
    {"RebootNormal", SilentPhase::RebootToUpdateMode, 15000, "0:15 so far; usually about 0:15.", false},
    {"RebootLong", SilentPhase::RebootToUpdateMode, 46000, "0:46 so far; usually about 0:15.", true},
    {"RebootVeryLong", SilentPhase::RebootToUpdateMode, 3600000, "1:00:00 so far; usually about 0:15.", true},
    {"EraseNormal", SilentPhase::Erase, 4000, "0:04 so far; usually about 0:04.", false},
    {"EraseLong", SilentPhase::Erase, 13000, "0:13 so far; usually about 0:04.", true},
    {"RestartNormal", SilentPhase::Restart, 30000, "0:30 so far; usually about 0:30.", false},
    {"RestartLong", SilentPhase::Restart, 91000, "1:31 so far; usually about 0:30.", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateSilentPhases, ::testing::ValuesIn(kSilentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the update has ended the line says nothing more, and nothing is left ticking.
TEST_F(UpdateJournalWorkflow, TheHintLineClearsAtTheEnd) {
  DriveTo(Stage::AwaitRestartConnect);
  clock.Advance(5000);
  // Makes sure that there was a hint to clear; without it the check after the arrival would prove
  // little.
  ASSERT_FALSE(display.hints.back().empty());
  port.Connect(kUpdated, kPacketSize);
  EXPECT_EQ(display.hints.back(), "");
  EXPECT_EQ(clock.RunningCount(), 0u);
}

// The computer stays awake from the press to the end of the update, done or failed; where it
// cannot be kept awake the update goes on and its record says so.
TEST_F(UpdateJournalWorkflow, TheComputerIsKeptAwakeForTheUpdateOnly) {
  ConnectIdle();
  EXPECT_TRUE(display.awake.empty());
  ASSERT_TRUE(StartUpdate());
  EXPECT_EQ(display.awake, std::vector<bool>{true});
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  port.Disconnect();
  EXPECT_EQ(display.awake, std::vector<bool>{true});
  port.Connect(kUpdated, kPacketSize);
  EXPECT_EQ(display.awake, (std::vector<bool>{true, false}));
}

// A failed update has to release the computer just as a finished one does. The problem that the
// display reports must not stop the update; it ends up as a note in the record, with the system's
// own words after the fixed text.
TEST_F(UpdateJournalWorkflow, AFailedUpdateLetsTheComputerSleepAgain) {
  display.sleepProblem = "The name org.freedesktop.login1 was not provided by any .service files";
  instrument.refusals = {{ScriptedInstrument::kIT, 8, 1, 3}};
  DriveTo(Stage::Transferring);
  instrument.Run();
  EXPECT_EQ(display.awake, (std::vector<bool>{true, false}));
  const auto records = journal.Read();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].notes,
            std::vector<std::string>{"The computer could not be kept from sleeping: The name "
                                     "org.freedesktop.login1 was not provided by any .service files"});
}

} // namespace

// ---- The report of a failed update ---------------------------------------------------------------

std::string FileText(const std::string& path) {
  // Binary mode keeps line ends as they are, so the text can be compared byte for byte with the
  // report in memory. A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search goes on one character after the last match and not after its end, so overlapping
  // matches count: \"aa\" is found twice in \"aaa\".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The instrument refuses its 100th data block: the report holds the update's record, the identity
// the instrument gave at the press and on its return in update mode, the versions of the program,
// the toolkit and the system, and the headers of the last packets with their times, but none of
// the image's bytes. It is kept beside the journal, where the command line finds it.
TEST_F(UpdateJournalWorkflow, AFailedUpdateLeavesAReportForSupport) {
  // The function is called by the engine when it needs the environment, so fixed texts here make
  // those lines of the report predictable.
  ctrl.SetReportEnvironment([] {
    return ReportEnvironment{"orla-tessa-test 9.9", "wxWidgets 3.2.2 (wxGTK)", "Linux 6.1.0 x86_64, 64 bit"};
  });
  PortDeviceInfo before = WithSerial(kNormalOs);
  before.identity = "Product: Orla Tessa (0x0004)\nSerial number: OT-0042\nFirmware: OS version 110 build 7\n";
  PortDeviceInfo updateMode = WithSerial(kUpdateFirmware);
  // An instrument's strings reach the report without their control characters.
  updateMode.identity = "Product: Orla\x1b]0;x\x07 Tessa (0x0004)\nFirmware: update version 1 build 3\n";
  port.Connect(before, 64);
  Receive(Version(110, 7));
  Receive(Version(200, 3));
  // Message type 4 is a data block, and 99 is the zero-based number of the hundredth. With 64-byte
  // packets each block carries 64 - 22 = 42 bytes, so the transfer ends after about 4200 bytes,
  // with far more packets exchanged than the log holds.
  instrument.refusals = {{ScriptedInstrument::kIT, 4, 99, 5}};
  ASSERT_TRUE(StartUpdate());
  Receive(Info(kModeOs));
  port.Disconnect();
  port.Connect(updateMode, 64);
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  ASSERT_TRUE(ctrl.HasUpdateFailed());
  EXPECT_TRUE(display.reportOffered);

  const std::string& report = ctrl.GetLastReport();
  // at(0) throws if no record was written, which fails the test here instead of reading past the
  // end.
  const UpdateRecord record = journal.Read().at(0);
  for (const std::string& part :
       {std::string("Program           orla-tessa-test 9.9\n"), std::string("Tool version      ") + MORVIK_TOOL_VERSION,
        std::string("Toolkit           wxWidgets 3.2.2 (wxGTK)\n"),
        std::string("System            Linux 6.1.0 x86_64, 64 bit\n"), std::string("Serial number     OT-0042\n"),
        std::string("Result            failed\n"), std::string("Failed in phase   send\n"),
        "Failure           " + record.failure + "\n", std::string("OS before         version 110, build 7\n"),
        "  " + CUpdateJournal::ToJsonLine(record) + "\n", std::string("    Serial number: OT-0042\n"),
        std::string("    Product: Orla\\x1b]0;x\\x07 Tessa (0x0004)\n"),
        std::string("    Firmware: update version 1 build 3\n")})
    EXPECT_NE(report.find(part), std::string::npos) << part << "\nin:\n" << report;
  // The escape character must be gone from the whole report, not just from the product line: it
  // appears there as the four characters \\x1b, so a terminal showing the report does not act on
  // it.
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
  // One reading at the press and one on the return in update mode. The 20 is the start of the
  // year, which makes sure that a time follows.
  EXPECT_EQ(Count(report, "  Read at 20"), 2u) << report;
  // The last 64 packets: data blocks out (protocol 2, type 4) and their replies in (type 5), the
  // refused one last; a data block's header says 64 bytes, of which nothing else is written.
  const std::regex dataBlock(R"(\n  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z +out +64  2 image transfer +0 +4 +64\n)");
  // The lengths of the replies are left open, while direction, protocol and type are fixed. Both
  // patterns need a full line with a time in milliseconds.
  const std::regex dataReply(R"(\n  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z +in +\d+  2 image transfer +0 +5 +\d+\n)");
  EXPECT_TRUE(std::regex_search(report, dataBlock)) << report;
  EXPECT_TRUE(std::regex_search(report, dataReply)) << report;
  const size_t table = report.find("Last packets");
  ASSERT_NE(table, std::string::npos);
  // Counted from the table's heading on, so the words elsewhere in the report do not matter. The
  // log is full with transfer packets alone, which means that the older control packets have been
  // pushed out.
  EXPECT_EQ(Count(report.substr(table), "image transfer"), CPacketLog::kCapacity) << report;
  // No run of the image's bytes, as text or in hexadecimal, is in the report.
  const std::string someData(reinterpret_cast<const char*>(image.data()) + 4096, 16);
  // These 16 bytes were really sent and are among the logged packets: at 42 bytes per block,
  // offset 4096 lies in block 97, which covers 4074 to 4115, and the last 64 packets reach back to
  // block 68. If the log kept any content, it would show here.
  EXPECT_EQ(report.find(someData), std::string::npos);

  // Kept beside the journal, found by the instrument's serial number.
  ASSERT_FALSE(ctrl.GetLastReportPath().empty());
  EXPECT_EQ(journal.LatestReport("OT-0042"), ctrl.GetLastReportPath());
  EXPECT_EQ(FileText(ctrl.GetLastReportPath()), report);
  // A neighbouring serial number must find nothing, so that nobody gets the report of another
  // instrument.
  EXPECT_FALSE(journal.LatestReport("OT-0043").has_value());
  EXPECT_EQ(ctrl.GetLastReportName().rfind("orla-tessa-report-OT-0042-20", 0), 0u) << ctrl.GetLastReportName();
}

// The counterpart to the failed update: neither the window, the engine nor the journal's folder
// may hold a report after success.
TEST_F(UpdateJournalWorkflow, AFinishedUpdateLeavesNoReport) {
  ConnectIdle();
  ASSERT_TRUE(StartUpdate());
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  port.Disconnect();
  port.Connect(kUpdated, kPacketSize);
  EXPECT_FALSE(display.reportOffered);
  EXPECT_TRUE(ctrl.GetLastReport().empty());
  EXPECT_FALSE(journal.LatestReport("OT-0042").has_value());
}

// For the length of an update the port takes back only the instrument it began with.
TEST_F(UpdateWorkflow, ThePortKeepsToTheInstrumentForTheUpdate) {
  ConnectIdle();
  EXPECT_TRUE(port.kept.empty());
  ASSERT_TRUE(StartUpdate());
  EXPECT_EQ(port.kept, std::vector<bool>{true});
  Receive(Info(kModeOs));
  port.Disconnect();
  port.Connect(kUpdateFirmware, kPacketSize);
  Receive(Info(kModeUpdate));
  Receive(Protocols({2}));
  instrument.Run();
  port.Disconnect();
  // Still held while the instrument is away for its restart. That is when another one could be
  // plugged in and be taken for it, so the port is released only after the right one has returned.
  EXPECT_EQ(port.kept, std::vector<bool>{true});
  port.Connect(kUpdated, kPacketSize);
  EXPECT_EQ(port.kept, (std::vector<bool>{true, false}));
}

// An identity that does not tell the firmware leaves the instrument's own word on its mode: asked
// for it after the versions, an instrument in update mode gets the same word as one whose identity
// says so, and Update finishes the earlier update without asking about versions.
TEST_F(UpdateWorkflow, AnUpdateModeShownOnlyInTheInstrumentsInfoGetsTheSameWord) {
  for (const uint8_t mode : {kModeUpdate, kModeOs}) {
    SCOPED_TRACE(mode);
    PortDeviceInfo unknownKind = kNormalOs;
    // 0xFFFF stands for a firmware kind that the identity does not tell. Only then does the idle
    // cycle go on with an info request after the second version reply.
    unknownKind.firmwareKind = 0xFFFF;
    display.hints.clear();
    port.Connect(unknownKind, kPacketSize);
    Receive(Version(113, 4));
    // Set between the two version replies, so the checks below see just what the second one
    // causes: the info request, and neither a status text nor an enabled button.
    Mark();
    Receive(Version(200, 3));
    EXPECT_EQ(ControlSent(), Packets{kGetInfo});
    EXPECT_EQ(ctrl.GetState(), CtrlProtocol::AwaitIdleInfo);
    EXPECT_TRUE(ctrl.IsBusy());
    EXPECT_TRUE(display.calls.empty()) << "Update stays disabled until the mode is known";
    Receive(Info(mode));
    EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Idle);
    EXPECT_EQ(display.calls, (Calls{"enable", "status: Your current OS is v1.13, build 4."}));
    if (mode == kModeUpdate) {
      EXPECT_EQ(display.hints,
                std::vector<std::string>{"An earlier update did not finish. Press Update to finish it."});
      display.answer = false;
      ASSERT_TRUE(StartUpdate());
      EXPECT_TRUE(display.questions.empty());
    } else {
      EXPECT_TRUE(display.hints.empty());
      // The instrument runs a newer OS than the carried one: asked, and declined.
      display.answer = false;
      EXPECT_FALSE(StartUpdate());
      EXPECT_EQ(display.questions.size(), 1u);
    }
    display.questions.clear();
    port.Disconnect();
    // Unplugging during an update fails it for good; the next case needs a fresh engine state.
    if (ctrl.GetState() == CtrlProtocol::Failed)
      return;
  }
}

// No answer to that question is a time-out like any other of the arrival's.
TEST_F(UpdateWorkflow, NoAnswerToTheModeQuestionTimesOut) {
  PortDeviceInfo unknownKind = kNormalOs;
  unknownKind.firmwareKind = 0xFFFF;
  port.Connect(unknownKind, kPacketSize);
  Receive(Version(110, 7));
  Receive(Version(200, 3));
  Mark();
  clock.Advance(CProtocolTimer::kReplyTimeoutMs);
  // The button is disabled as well, since without an answer the mode is still unknown.
  EXPECT_EQ(Messages(), (Calls{"message: ERROR: Timeout: No reply from synth", "disable"}));
  EXPECT_EQ(ctrl.GetState(), CtrlProtocol::Failed);
  // The state is Failed, but no update was running. The two must stay distinct, because a failed
  // update keeps its text and ignores later arrivals.
  EXPECT_FALSE(ctrl.HasUpdateFailed());
}
