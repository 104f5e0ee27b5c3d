/*
 * Turns each packet from the host into a list of things for the caller to do, and keeps the
 * instrument's state between packets. HandlePacket picks a configured fault, then decodes through
 * the port; answers made meanwhile come back through Emit and collect with restart requests in
 * m_outputs, which React sorts. Nothing here leaves the bus itself: the caller does that and then
 * calls Restart, which may install a received image and chooses the mode. The mode in turn decides
 * which protocols are registered and which firmware version is reported. There is no locking, so
 * calls must not overlap.
 */
#include "sim/CSimInstrumentCore.h"

#include "image/ByteSum16.h"
#include "image/CUpdateDisplay.h"
#include "image/FormatVersion.h"
#include "image/ValidateImage.h"
#include "msg/Crc16.h"
#include "sim/CSimCtrlProtocol.h"
#include "sim/CSimDisplayProtocol.h"
#include "sim/CSimITProtocol.h"
#include "sim/SimPacketText.h"
#include "update/CtrlMessages.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace Sim {

namespace {

// In bytes, whereas the bit stream takes its size in bits: 65536 * 8 = 524288.
constexpr std::uint32_t kBufferSize = 65536;
constexpr std::uint32_t kBitsPerByte = 8;
constexpr std::uint32_t kTypeOffset = 12;

// The container checks want somewhere to say what they found; the instrument keeps quiet.
class CSilentDisplay : public CUpdateDisplay {
public:
  void SetProgress(int) override {}
  // Each message replaces the one before, so after a failed check Install quotes the last thing
  // ValidateImage said.
  void ShowMessage(const std::string& text) override { last = text; }
  void ShowStatus(const std::string&) override {}
  void ShowOSVersion(const std::string&) override {}
  void EnableUpdate(bool) override {}
  std::string last;
};

// Most significant byte first: 00 00 01 02 gives 258. It reads four bytes unchecked, so the caller
// must have compared the length first.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

const char* ModeName(std::int32_t mode) {
  return mode == CtrlMode::kUpdate ? "update" : mode == CtrlMode::kOS ? "os" : "other";
}

const char* TransferName(CSimUpdateMemory::TransferState state) {
  switch (state) {
  case CSimUpdateMemory::TransferState::None:
    return "none";
  case CSimUpdateMemory::TransferState::Open:
    return "open";
  case CSimUpdateMemory::TransferState::Complete:
    return "complete";
  case CSimUpdateMemory::TransferState::ChecksumMismatch:
    return "checksum-mismatch";
  case CSimUpdateMemory::TransferState::Incomplete:
    return "incomplete";
  }
  // Reached only by a value outside the enumeration. With no default label in the switch, a
  // compiler can still warn when a new state has no name here.
  return "none";
}

const char* InstallName(SimInstrumentStatus::Install install) {
  switch (install) {
  case SimInstrumentStatus::Install::None:
    return "none";
  case SimInstrumentStatus::Install::Installed:
    return "installed";
  case SimInstrumentStatus::Install::Rejected:
    return "rejected";
  case SimInstrumentStatus::Install::NothingToInstall:
    return "nothing-to-install";
  }
  return "none";
}

// "14:03:27.512": wall-clock time to the millisecond, to set the trace beside the tool's log.
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // The reentrant form fills our own struct; plain localtime would share one static result with
  // other threads of the process.
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string Hex16(std::uint16_t value) {
  char text[8];
  // Six characters and the terminating null fit in the eight: 0x1A becomes "0x001A".
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

} // namespace

CSimInstrumentCore::CSimInstrumentCore(const SimInstrumentConfig& config, std::ostream* trace, std::ostream* display,
                                       bool displayRedrawsInPlace)
    : m_config(config), m_trace(trace), m_display(display, displayRedrawsInPlace),
      m_port([this](std::vector<std::uint8_t> packet) { Emit(std::move(packet)); }, config.maxPacketSize),
      m_buffer(kBufferSize), m_osValid(!config.noValidOs), m_osVersion(config.osVersion), m_osBuild(config.osBuild),
      m_memory(config.memoryAddress, config.memorySize, config.eraseBlockSize) {
  m_ctrl = std::make_unique<CSimCtrlProtocol>(*this);
  m_it = std::make_unique<CSimITProtocol>(*this);
  m_displayProtocol = std::make_unique<CSimDisplayProtocol>(*this);
  // Fills the table before the first packet, since HandlePacket may call Crc16 itself ahead of the
  // decoder.
  InitCrc16Table();
  // Must come after the three protocols are made, because SetMode calls GetIndex on each. Without
  // a valid OS it starts in update mode, whatever startInUpdateMode says.
  SetMode(config.startInUpdateMode || config.noValidOs ? CtrlMode::kUpdate : CtrlMode::kOS);
}

CSimInstrumentCore::~CSimInstrumentCore() {
  // The port is declared before the protocols and so is destroyed after them; unregistering first
  // keeps it from holding pointers to objects already gone.
  m_port.Unregister(m_it.get());
  m_port.Unregister(m_displayProtocol.get());
  m_port.Unregister(m_ctrl.get());
}

bool CSimInstrumentCore::Lists(std::uint32_t protocol) const {
  const auto& list = m_mode == CtrlMode::kUpdate ? m_config.updateProtocols : m_config.osProtocols;
  for (const auto& entry : list) {
    if (entry.index == protocol)
      return true;
  }
  return false;
}

void CSimInstrumentCore::SetMode(std::int32_t mode) {
  // Callers pass kUpdate, kOS or the present mode, so m_mode holds one of those two once the
  // constructor is done.
  m_mode = mode;
  // It speaks exactly the protocols it lists in this mode: a host that uses another one gets
  // no answer, as from an instrument without it.
  for (CProtocol* protocol : {static_cast<CProtocol*>(m_ctrl.get()), static_cast<CProtocol*>(m_it.get()),
                              static_cast<CProtocol*>(m_displayProtocol.get())}) {
    // Runs on every restart, even into the same mode, so Register must accept a protocol it
    // already has and Unregister one it does not have.
    if (Lists(protocol->GetIndex()))
      m_port.Register(protocol);
    else
      m_port.Unregister(protocol);
  }
}

std::uint16_t CSimInstrumentCore::FirmwareVersion() const {
  return m_mode == CtrlMode::kOS ? m_osVersion : m_config.bootVersion;
}

std::uint16_t CSimInstrumentCore::FirmwareBuild() const {
  return m_mode == CtrlMode::kOS ? m_osBuild : m_config.bootBuild;
}

SimDeviceIdentity CSimInstrumentCore::GetIdentity() const {
  SimDeviceIdentity identity;
  identity.firmwareKind = static_cast<std::uint16_t>(m_mode);
  identity.firmwareVersion = FirmwareVersion();
  identity.firmwareBuild = FirmwareBuild();
  identity.maxPacketSize = m_config.maxPacketSize;
  identity.serialNumber = m_config.serialNumber;
  identity.product = m_config.product;
  return identity;
}

CBitStream& CSimInstrumentCore::StartMessage() {
  // All messages share this one buffer and stream: a message has to be handed on before the next
  // is started, or it is overwritten.
  m_stream.Init(m_buffer.data(), kBufferSize * kBitsPerByte);
  return m_stream;
}

void CSimInstrumentCore::Trace(const std::string& line) {
  if (!m_trace)
    return;
  // Finishes the display first, as both may go to the same terminal and the display may be
  // redrawing its line in place.
  m_display.Finish();
  *m_trace << TimeStamp() << " " << line << "\n" << std::flush;
}

void CSimInstrumentCore::SetNotices(std::ostream* notices, std::string prefix) {
  m_notices = notices;
  m_noticePrefix = std::move(prefix);
}

// The line reaches the trace even when there is no stream for notices.
void CSimInstrumentCore::Notice(const std::string& line) {
  Note(line);
  if (!m_notices)
    return;
  m_display.Finish();
  *m_notices << m_noticePrefix << line << std::endl;
}

void CSimInstrumentCore::Note(const std::string& line) { Trace("== " + line); }

// Sends keep their order. If a packet yields both a Leave and a Restart, the Restart decides,
// whichever came first, because fromReboot stays set; of several Restarts the last one's mode
// counts.
SimReaction CSimInstrumentCore::React(const std::uint8_t* data, std::size_t length) {
  SimReaction reaction;
  for (auto& output : HandlePacket(data, length)) {
    switch (output.kind) {
    case SimOutput::Kind::Send:
      reaction.sends.push_back(std::move(output));
      break;
    case SimOutput::Kind::Restart:
      reaction.leave = true;
      reaction.fromReboot = true;
      reaction.mode = output.mode;
      break;
    case SimOutput::Kind::Leave:
      reaction.leave = true;
      break;
    }
  }
  if (reaction.leave && !reaction.fromReboot)
    reaction.mode = m_mode; // back as it was
  return reaction;
}

std::vector<SimOutput> CSimInstrumentCore::HandlePacket(const std::uint8_t* data, std::size_t length) {
  // The previous call may have moved this vector out to its caller; clearing gives the moved-from
  // vector a known, empty state.
  m_outputs.clear();
  m_fault = nullptr;
  ++m_packetsIn;
  if (m_trace)
    Trace("<- " + DescribePacket(data, length));
  // No more than the packet size it reports fits its receive buffer.
  if (m_config.maxPacketSize != 0 && length > m_config.maxPacketSize) {
    // Refused before the fault search, so an oversized packet does not advance the message counts
    // faults are matched against. With a limit of 64, 64 bytes pass and 65 are dropped; a limit of
    // 0 means none.
    ++m_packetsRefused;
    Note("packet dropped: " + std::to_string(length) + " bytes, larger than its packet size of " +
         std::to_string(m_config.maxPacketSize));
    return {};
  }

  // The fault aimed at this message, if it is one the instrument receives and its header is
  // whole and its CRC right.
  std::vector<std::uint8_t> bytes(data, data + length);
  // Without faults nothing is aimed: the packet's CRC is checked once, by the decoder.
  if (!m_config.faults.empty() && length >= Packet::kMinSize && ReadU32(data) == length) {
    // The CRC covers everything before the trailer and is stored high byte first: 12 34 is
    // compared as 0x1234.
    const std::uint32_t crcOffset = static_cast<std::uint32_t>(length) - Packet::kTrailerSize;
    const bool crcOk =
        (std::uint32_t(data[crcOffset]) << 8 | data[crcOffset + 1]) == Crc16(data, crcOffset, kCrc16Init);
    const SimMessageInfo* info = FindSimMessage(ReadU32(data + 4), ReadU32(data + kTypeOffset));
    if (crcOk && info && ReadU32(data + 8) == 0) {
      // The count starts at 1 for the first such message, as the map creates a zero that is then
      // incremented. Restart does not reset it, so a fault aimed at the third message still finds
      // it when a restart lies between.
      const std::uint32_t count = ++m_counts[info->message];
      for (const auto& fault : m_config.faults) {
        // The first match in configuration order wins; one packet never has two faults.
        if (fault.Matches(info->message, count)) {
          m_fault = &fault;
          break;
        }
      }
    }
  }
  if (m_fault)
    Note("fault " + DescribeSimFault(*m_fault));
  // Decided before decoding: the message is neither acted on nor answered, and the only output is
  // the request to leave the bus.
  if (FaultIs(SimFaultAction::Leave)) {
    m_fault = nullptr;
    SimOutput leave;
    leave.kind = SimOutput::Kind::Leave;
    m_outputs.push_back(leave);
    return std::move(m_outputs);
  }

  CBitStream stream(bytes.data(), static_cast<std::uint32_t>(bytes.size() * kBitsPerByte));
  // m_fault stays set during this call, because Emit and the protocols consult it while they
  // answer. It is cleared right after, so that it cannot affect anything emitted outside this
  // packet.
  const std::uint32_t error = m_port.Decode(stream);
  if (error != ProtocolError::kNone) {
    ++m_packetsRefused;
    Note(std::string("packet dropped: ") + m_port.ErrorText({error, 0}));
  }
  m_fault = nullptr;
  return std::move(m_outputs);
}

// Applies the current fault to every packet sent while it is set, not just the first.
void CSimInstrumentCore::Emit(std::vector<std::uint8_t> packet) {
  if (FaultIs(SimFaultAction::NoReply)) {
    if (m_trace)
      Trace("-x " + DescribePacket(packet.data(), packet.size()) + " (not sent)");
    return;
  }
  if (FaultIs(SimFaultAction::BadCrc) && packet.size() >= Packet::kTrailerSize) {
    // Inverting both bytes changes every bit of the CRC, so it cannot match by chance: 0x1234 goes
    // out as 0xEDCB. The trace line is made afterwards and shows the damaged packet.
    packet[packet.size() - 1] ^= 0xFF;
    packet[packet.size() - 2] ^= 0xFF;
  }
  SimOutput send;
  send.bytes = std::move(packet);
  if (FaultIs(SimFaultAction::Delay))
    send.delayMs = m_fault->value;
  if (m_trace) {
    std::string line = "-> " + DescribePacket(send.bytes.data(), send.bytes.size());
    if (send.delayMs)
      line += " (in " + std::to_string(send.delayMs) + " ms)";
    Trace(line);
  }
  m_outputs.push_back(std::move(send));
}

// Only queues the request; mode and memory stay as they are until the caller calls Restart. The
// notice tells what was asked for: a restart meant for the OS can still end in update mode.
void CSimInstrumentCore::RequestRestart(std::int32_t mode) {
  Notice(mode == CtrlMode::kUpdate ? "rebooting into update mode" : "restarting into its OS");
  SimOutput restart;
  restart.kind = SimOutput::Kind::Restart;
  restart.mode = mode;
  m_outputs.push_back(restart);
}

void CSimInstrumentCore::OnImageReceived() {
  // A copy of its own, since Install makes the memory forget its image while the status and
  // GetReceivedImage still need it.
  m_lastImage = m_memory.GetImage();
  m_lastImageSum = ByteSum16(m_lastImage.data(), static_cast<std::uint32_t>(m_lastImage.size()));
  ++m_imagesReceived;
  Note("received " + std::to_string(m_lastImage.size()) + " bytes, checksum " + Hex16(m_memory.GetReceivedSum()) +
       " matches");
}

bool CSimInstrumentCore::Install() {
  const std::vector<std::uint8_t> image = m_memory.GetImage();
  // Forgotten before the check, so an image is tried once: a refused one is not tried again at the
  // next restart. A refusal leaves m_osValid and the OS version alone, so a previously valid OS
  // can still be started later.
  m_memory.ForgetImage();
  CSilentDisplay silent;
  std::uint16_t version = 0, build = 0;
  if (!ValidateImage(image.data(), static_cast<std::uint32_t>(image.size()), silent, version, build)) {
    Notice("install refused: " + silent.last);
    m_install = SimInstrumentStatus::Install::Rejected;
    return false;
  }
  m_osVersion = version;
  // The configuration can replace the build number found in the image, so the instrument then
  // reports restartBuild after the update.
  m_osBuild = m_config.overrideRestartBuild ? m_config.restartBuild : build;
  m_osValid = true;
  m_install = SimInstrumentStatus::Install::Installed;
  Note("installed OS " + std::to_string(m_osVersion) + " build " + std::to_string(m_osBuild));
  Notice("installed " + FormatVersion(m_osVersion, m_osBuild));
  return true;
}

void CSimInstrumentCore::Restart(bool fromReboot, std::int32_t requestedMode) {
  // Comes before the HasImage test below, so it must leave a complete image in place, or no reboot
  // would ever install one.
  m_memory.Abandon();
  m_display.Clear();
  std::int32_t mode = m_mode;
  if (fromReboot) {
    // An update that went wrong halfway (memory changed, no complete image) brings the
    // instrument back to its updater rather than to its OS.
    const bool memoryChanged = m_memory.GetChangeCount() != m_changesAtRestart;
    // The order of the cases matters. A request for anything but the OS goes to update mode
    // without installing, even with an image waiting. For the OS, a complete image comes first,
    // then the sign of a broken update: a change count of 3 at the last restart and 5 now, with no
    // image, means update mode even if the OS is valid.
    if (requestedMode != CtrlMode::kOS) {
      mode = CtrlMode::kUpdate;
    } else if (m_memory.HasImage()) {
      mode = Install() ? CtrlMode::kOS : CtrlMode::kUpdate;
    } else if (memoryChanged) {
      m_install = SimInstrumentStatus::Install::NothingToInstall;
      Note("no complete image to install");
      mode = CtrlMode::kUpdate;
    } else {
      mode = m_osValid ? CtrlMode::kOS : CtrlMode::kUpdate;
    }
  }
  // Moved only after the choice above, which compares against the previous restart. A return from
  // a Leave fault moves it as well.
  m_changesAtRestart = m_memory.GetChangeCount();
  ++m_restarts;
  // Before the note, because FirmwareVersion and FirmwareBuild depend on the mode.
  SetMode(mode);
  Note(std::string("back on the bus in ") + ModeName(mode) + " mode, firmware " + std::to_string(FirmwareVersion()) +
       " build " + std::to_string(FirmwareBuild()));
}

// No answers are held here between packets, so there are none to drop; mode, memory and counters
// outlast the connection.
void CSimInstrumentCore::OnHostGone() { m_display.Finish(); }

SimInstrumentStatus CSimInstrumentCore::GetStatus() const {
  SimInstrumentStatus status;
  status.mode = m_mode;
  status.restarts = m_restarts;
  status.osValid = m_osValid;
  status.osVersion = m_osVersion;
  status.osBuild = m_osBuild;
  // Differs from osVersion in update mode, where it is the configured bootVersion.
  status.firmwareVersion = FirmwareVersion();
  status.firmwareBuild = FirmwareBuild();
  status.packetsIn = m_packetsIn;
  status.packetsRefused = m_packetsRefused;
  status.eraseCount = m_memory.GetEraseCount();
  status.dataBlocks = m_memory.GetDataBlockCount();
  status.transfer = m_memory.GetTransferState();
  status.transferLength = m_memory.GetTransferLength();
  status.receivedBytes = m_memory.GetReceivedBytes();
  status.receivedSum = m_memory.GetReceivedSum();
  status.senderChecksum = m_memory.GetSenderChecksum();
  status.imagesReceived = m_imagesReceived;
  status.install = m_install;
  status.displayText = m_display.GetText();
  status.displayProgress = m_display.GetProgress();
  return status;
}

// The transfer lines describe the latest transfer, but image_bytes the last complete image, so the
// two can differ while a second transfer runs.
std::string CSimInstrumentCore::GetStatusText() const {
  const SimInstrumentStatus s = GetStatus();
  std::ostringstream out;
  out << "mode=" << ModeName(s.mode) << "\n"
      << "restarts=" << s.restarts << "\n"
      << "firmware_version=" << s.firmwareVersion << "\n"
      << "firmware_build=" << s.firmwareBuild << "\n"
      << "os_valid=" << (s.osValid ? "yes" : "no") << "\n"
      << "os_version=" << s.osVersion << "\n"
      << "os_build=" << s.osBuild << "\n"
      << "erase_count=" << s.eraseCount << "\n"
      << "transfer=" << TransferName(s.transfer) << "\n"
      << "transfer_length=" << s.transferLength << "\n"
      << "received_bytes=" << s.receivedBytes << "\n"
      << "data_blocks=" << s.dataBlocks << "\n"
      << "received_sum16=" << Hex16(s.receivedSum) << "\n"
      << "tool_checksum=" << Hex16(s.senderChecksum) << "\n"
      << "images_received=" << s.imagesReceived << "\n"
      << "image_bytes=" << m_lastImage.size() << "\n"
      << "install=" << InstallName(s.install) << "\n"
      << "packets_in=" << s.packetsIn << "\n"
      << "packets_refused=" << s.packetsRefused << "\n"
      << "summary=" << GetSummary() << "\n";
  return out.str();
}

std::string CSimInstrumentCore::GetSummary() const {
  std::string text;
  // Once an image has arrived, later transfers no longer show here: after a good one of 1000
  // bytes, a second that stops at 200 still reads "received an image of 1000 bytes". Without the
  // first it would read "last transfer incomplete (200 of 1000 bytes)", if that is its state.
  if (m_imagesReceived > 0) {
    text = "received an image of " + std::to_string(m_lastImage.size()) + " bytes, checksum " + Hex16(m_lastImageSum) +
           " matches; ";
  } else if (m_memory.GetTransferState() != CSimUpdateMemory::TransferState::None) {
    text = std::string("last transfer ") + TransferName(m_memory.GetTransferState()) + " (" +
           std::to_string(m_memory.GetReceivedBytes()) + " of " + std::to_string(m_memory.GetTransferLength()) +
           " bytes); ";
  } else {
    text = "received no image; ";
  }
  text += std::string("runs ") + (m_mode == CtrlMode::kOS ? "OS" : "update firmware") + ", OS ";
  text += m_osValid ? std::to_string(m_osVersion) + " build " + std::to_string(m_osBuild) + " (" +
                          FormatVersion(m_osVersion, m_osBuild) + ")"
                    : std::string("not valid");
  return text;
}

} // namespace Sim
