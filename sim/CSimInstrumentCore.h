#pragma once
// The simulated Orla Tessa without its USB cable: the packets it receives, the answers it gives,
// its flash (OS version, update memory) and its display. One packet at a time, on one thread; the
// caller (CSimInstrument) serialises and carries out what it asks for (send, leave the bus,
// restart), so the whole instrument can be driven byte by byte without threads or sockets.

#include "sim/CSimDisplay.h"
#include "sim/CSimPacketPort.h"
#include "sim/CSimUpdateMemory.h"
#include "sim/SimDeviceIdentity.h"
#include "sim/SimInstrumentConfig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Sim {

class CSimCtrlProtocol;
class CSimITProtocol;
class CSimDisplayProtocol;

// What the instrument wants done after a packet.
struct SimOutput {
  enum class Kind {
    Send,    // bytes go to the host, delayMs from now
    Leave,   // off the bus now, back after the reboot delay in the same mode
    Restart, // off the bus now (CtrlReboot), back after the reboot delay: call Restart(mode)
  };
  Kind kind = Kind::Send;
  std::vector<std::uint8_t> bytes;
  std::uint32_t delayMs = 0;
  std::int32_t mode = 0;
};

// One packet's outputs as a host of the instrument acts on them: the answers to send, in order,
// each after its delay; and whether the instrument leaves the bus now, to come back after the
// reboot delay through Restart(fromReboot, mode).
struct SimReaction {
  std::vector<SimOutput> sends;
  bool leave = false;
  bool fromReboot = false;
  std::int32_t mode = 0;
};

// A snapshot for tests, the status file and the summary line.
struct SimInstrumentStatus {
  enum class Install { None, Installed, Rejected, NothingToInstall };

  std::int32_t mode = 0; // CtrlMode: what it runs now
  std::uint32_t restarts = 0;
  bool osValid = true;
  std::uint16_t osVersion = 0;
  std::uint16_t osBuild = 0;
  std::uint16_t firmwareVersion = 0; // what its identity reports now
  std::uint16_t firmwareBuild = 0;
  std::uint32_t packetsIn = 0;
  std::uint32_t packetsRefused = 0; // failed the framing checks, or truncated
  std::uint32_t eraseCount = 0;
  std::uint32_t dataBlocks = 0; // of the last transfer
  CSimUpdateMemory::TransferState transfer = CSimUpdateMemory::TransferState::None;
  std::uint32_t transferLength = 0;
  std::uint32_t receivedBytes = 0;
  std::uint16_t receivedSum = 0;
  std::uint16_t senderChecksum = 0;
  std::uint32_t imagesReceived = 0; // transfers that ended with the right checksum
  Install install = Install::None;
  std::string displayText;
  int displayProgress = CSimDisplay::kNoProgress;
};

class CSimInstrumentCore {
public:
  // trace and display may be null.
  CSimInstrumentCore(const SimInstrumentConfig& config, std::ostream* trace = nullptr, std::ostream* display = nullptr,
                     bool displayRedrawsInPlace = false);
  ~CSimInstrumentCore();
  CSimInstrumentCore(const CSimInstrumentCore&) = delete;
  CSimInstrumentCore& operator=(const CSimInstrumentCore&) = delete;

  // One bulk transfer from the host. Whatever the bytes are, they are only read.
  std::vector<SimOutput> HandlePacket(const std::uint8_t* data, std::size_t length);
  // The same, sorted for a host.
  SimReaction React(const std::uint8_t* data, std::size_t length);

  // The instrument is back after leaving the bus. fromReboot: it obeyed CtrlReboot with the
  // mode given (0: installs a received image if there is one, then runs its OS if it has a valid
  // one; otherwise update mode). Otherwise it left on a fault and comes back as it was.
  void Restart(bool fromReboot, std::int32_t requestedMode);
  // The host's connection ended: what was still to be said to it is dropped.
  void OnHostGone();

  SimDeviceIdentity GetIdentity() const;
  SimInstrumentStatus GetStatus() const;
  // The image of the last transfer that ended with the right checksum (empty if none).
  std::vector<std::uint8_t> GetReceivedImage() const { return m_lastImage; }
  // key=value lines, and one line in words.
  std::string GetStatusText() const;
  std::string GetSummary() const;
  // A line for the trace that is not a packet (restarts, installs).
  void Note(const std::string& line);
  // A line for the trace as it stands (requests of the device below the packets).
  void TraceLine(const std::string& line) { Trace(line); }
  // Where the one-line notices of reboots and installs go (null: nowhere), each after prefix.
  void SetNotices(std::ostream* notices, std::string prefix);
  void FinishDisplay() { m_display.Finish(); }

  // ---- for the protocols of this instrument ----
  const SimInstrumentConfig& Config() const { return m_config; }
  std::int32_t Mode() const { return m_mode; }
  bool OsValid() const { return m_osValid; }
  std::uint16_t OsVersion() const { return m_osVersion; }
  std::uint16_t OsBuild() const { return m_osBuild; }
  std::uint16_t FirmwareVersion() const;
  std::uint16_t FirmwareBuild() const;
  CSimUpdateMemory& Memory() { return m_memory; }
  CSimDisplay& Display() { return m_display; }
  // The fault aimed at the packet being handled, or nullptr.
  const SimFault* Fault() const { return m_fault; }
  bool FaultIs(SimFaultAction action) const { return m_fault && m_fault->action == action; }
  // Encodes into the shared message buffer.
  CBitStream& StartMessage();
  void RequestRestart(std::int32_t mode);
  void OnImageReceived();
  CSimPacketPort& Port() { return m_port; }

private:
  void Emit(std::vector<std::uint8_t> packet);
  void SetMode(std::int32_t mode);
  bool Install();
  void Trace(const std::string& line);
  void Notice(const std::string& line);
  bool Lists(std::uint32_t protocol) const;

  SimInstrumentConfig m_config;
  std::ostream* m_trace;
  std::ostream* m_notices = nullptr;
  std::string m_noticePrefix;
  CSimDisplay m_display;
  CSimPacketPort m_port;
  std::vector<std::uint8_t> m_buffer;
  CBitStream m_stream;

  // Its flash: survives restarts.
  std::int32_t m_mode = 0;
  bool m_osValid = true;
  std::uint16_t m_osVersion = 0;
  std::uint16_t m_osBuild = 0;
  CSimUpdateMemory m_memory;
  std::vector<std::uint8_t> m_lastImage;
  std::uint16_t m_lastImageSum = 0; // summed once: the summary is asked for on every status write
  std::uint32_t m_imagesReceived = 0;
  std::uint32_t m_changesAtRestart = 0; // the memory's change count at the last restart
  SimInstrumentStatus::Install m_install = SimInstrumentStatus::Install::None;

  std::uint32_t m_restarts = 0;
  std::uint32_t m_packetsIn = 0;
  std::uint32_t m_packetsRefused = 0;
  std::map<SimMessage, std::uint32_t> m_counts;
  const SimFault* m_fault = nullptr;
  std::vector<SimOutput> m_outputs; // of the packet being handled

  std::unique_ptr<CSimCtrlProtocol> m_ctrl;
  std::unique_ptr<CSimITProtocol> m_it;
  std::unique_ptr<CSimDisplayProtocol> m_displayProtocol;
};

} // namespace Sim
