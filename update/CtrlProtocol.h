#pragma once

#include "image/CUpdateDisplay.h"
#include "it/CITListener.h"
#include "msg/CDevicePort.h"
#include "msg/CProtocolTimer.h"
#include "update/CCtrlMessageHandler.h"
#include "update/CNotingDisplay.h"
#include "update/CPhaseGuide.h"
#include "update/UpdateRecord.h"
#include "update/UpdateReport.h"

class CITProtocol;
class CUpdateJournal;

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The program's control engine (protocol 7). It keeps the version of the carried OS image,
// follows the instrument coming and going, asks a newly connected instrument for its OS and boot
// versions and shows the OS version, and reports lost contact, protocol errors and time-outs.
// It runs the update: makes sure the instrument runs its update firmware (rebooting it into it
// once if needed), checks that it speaks the image-transfer protocol, hands the image to a new
// image-transfer engine, restarts the instrument and compares the version it comes back with.
// It owns the packet buffer that every engine encodes into and the image-transfer engine of the
// last update. Created by the main window with its CUpdateDisplay and the packet port; registers
// itself with the port for its whole life. GUI thread only.
class CtrlProtocol : public CCtrlMessageHandler, public CITListener, public CProtocolTimer {
public:
  // The numbers are fixed; the gaps are values no state uses.
  enum State {
    Idle = 0,
    Failed = 1,
    // After the versions, when the instrument's identity does not tell which firmware it runs.
    AwaitIdleInfo = 2,
    AwaitBootVersion = 5,
    AwaitOsVersion = 6,
    AwaitInfo = 7,
    AwaitUpdateModeConnect = 8,
    AwaitRebootDisconnect = 9,
    AwaitProtocols = 10,
    StartingTransfer = 11,
    Transferring = 12,
    AwaitRestartDisconnect = 15,
    AwaitRestartConnect = 16,
  };

  // The instrument's OS version and build when it cannot tell them.
  static constexpr uint16_t kUnknownVersion = 0xFFFF;
  // The firmware kind in the instrument's identity when it runs its update firmware.
  static constexpr uint16_t kFirmwareKindUpdate = 4;
  // The identity's firmware kind when the transport could not read it.
  static constexpr uint16_t kFirmwareKindUnknown = 0xFFFF;

  // port may be null: such an engine sees no instrument until it is given a port.
  CtrlProtocol(CUpdateDisplay& display, CDevicePort* port, CTimerService& timers);
  ~CtrlProtocol() override;

  // The port of an engine made without one (the window checks its image before USB starts), to
  // register on. Raises std::logic_error when the engine has a port already.
  void AttachPort(CDevicePort* port);

  // The start-up check of the carried image; on success keeps its version and build and shows
  // the version. The image must stay where it is for the whole run.
  bool ValidateImage(const uint8_t* data, uint32_t size);
  // True while an exchange with the instrument is under way; the window asks before it closes.
  bool IsBusy() const;
  // The Update button. Refuses unless idle with an instrument connected, the image's block table
  // valid and the instrument's packets big enough for every request of the update; returns
  // whether the update has begun. The image must stay where it is until the update has ended.
  bool StartUpdate(const uint8_t* data, uint32_t size);

  // Where each update's record goes; none keeps no journal. Not owned; must outlive the engine.
  void SetJournal(CUpdateJournal* journal) { m_journal = journal; }
  // The record of the last update that ended (also when the journal could not be written).
  const std::optional<UpdateRecord>& GetLastRecord() const { return m_lastRecord; }
  // A remark for the next update's record, such as a computer that could not be kept awake.
  void AddRecordNote(const std::string& note);
  // The front end's program, toolkit and system, named in the reports of failed updates. Asked
  // only when a report is made: finding the system's name can mean running a program.
  void SetReportEnvironment(std::function<ReportEnvironment()> describe) {
    m_describeEnvironment = std::move(describe);
  }
  // The report of the last update that failed (empty before one has), and where the journal's
  // folder keeps a copy (empty when it keeps none).
  const std::string& GetLastReport() const { return m_lastReport; }
  const std::string& GetLastReportPath() const { return m_lastReportPath; }
  // A name to offer the owner for a copy of the last report.
  const std::string& GetLastReportName() const { return m_lastReportName; }

  State GetState() const { return m_state; }
  // True once an update has failed: the engine stays Failed and shows nothing more. A failure
  // outside an update ends with the instrument's next arrival instead.
  bool HasUpdateFailed() const { return m_state == Failed && m_updateFailed; }
  // The smallest packet that holds every request an update may send, the display's texts included.
  static uint32_t SmallestUpdatePacket(CProtocol& framer);
  uint16_t GetImageVersion() const { return m_imageVersion; }
  uint16_t GetImageBuild() const { return m_imageBuild; }
  uint16_t GetOsVersion() const { return m_osVersion; }
  uint16_t GetOsBuild() const { return m_osBuild; }
  bool GetSupportsDisplay() const { return m_supportsDisplay; }
  // The image-transfer engine of the current or last update; null before the first transfer.
  CITProtocol* GetITProtocol() const { return m_itProtocol.get(); }

  void OnConnected() override;
  void OnDisconnected() override;
  void OnError(const ProtocolError& error) override;
  void OnOpenFailed(const ProtocolError& error) override;
  // The system's USB out of reach is said while no instrument is open; a device that is not
  // taken for the instrument where the instrument left is named while the engine waits for the
  // instrument's return, and the wait's text comes back when it goes.
  void OnPortNotice(const PortNotice& notice) override;

  void OnCtrlValue32(const CtrlValue32& message) override;
  void OnCtrlGetVersion(const CtrlGetVersion& message) override;
  void OnCtrlStartCode(const CtrlStartCode& message) override;
  void OnCtrlReboot(const CtrlReboot& message) override;
  void OnCtrlGetProtocols(const CtrlGetProtocols& message) override;
  void OnCtrlGetInfo(const CtrlGetInfo& message) override;
  void OnCtrlValue8(const CtrlValue8& message) override;
  void OnCtrlVersion(const CtrlVersion& message) override;
  void OnCtrlProtocols(const CtrlProtocols& message) override;
  void OnCtrlInfo(const CtrlInfo& message) override;

  // The instrument has opened on the port, reporting its firmware version and build.
  virtual void OnDeviceArrived(uint16_t version, uint16_t build);
  virtual void OnDeviceRemoved();

  void OnTransferDone(TransferOutcome outcome) override;
  void OnTransferPhase(TransferPhase phase) override;
  void OnDataAcknowledged(uint32_t bytesDone, uint32_t bytesTotal) override;

protected:
  void OnTimeout() override;

private:
  // Checks that the engine is idle and an instrument is open, and sizes the packet buffer to the
  // instrument's packets. Shows why when it refuses.
  bool PrepareSession();
  void RequestOsVersion();
  void ShowInstrumentOs(uint16_t version, uint16_t build);
  // The end of the questions of an arrival: the OS shown, Update enabled, and a word on an update
  // left unfinished when the instrument runs its update firmware.
  void BecomeReady(bool inUpdateMode);
  // Replaces the image-transfer engine with a new one and starts it on the image.
  void StartTransfer();
  void RequestInfo();
  // Sends the restart; the instrument answers by leaving the bus, so nothing is timed.
  void Reboot(int32_t mode, State awaiting);
  // The instrument is back after the restart: did it come back with the image's OS?
  void CheckRestartedVersion(uint16_t version, uint16_t build);

  void Transmit(const CMessage& message);
  // Sends a request and waits for its reply in the given state.
  void Request(const CMessage& message, State awaiting);
  void Unexpected();
  void ShowLostContact(const std::optional<PortDeviceInfo>& info);
  // Ends in Failed. A failure during an update is final; one outside an update also disables
  // Update until the instrument is plugged in again.
  void Fail();

  // The journal's record of the update under way: begun at the press, ended once.
  void BeginRecord();
  // Ends the phase under way, if any, and starts the next one.
  void StartPhase(const char* phase);
  void EndPhase();
  void FinishRecord(const char* result);
  // The instrument's identity as it shows itself now, for the report should the update fail.
  void NoteIdentity();
  // Makes the report of the update that has just failed and keeps it.
  void MakeReport();

  bool m_supportsDisplay = false;
  uint16_t m_osVersion = 0;
  uint16_t m_osBuild = 0;
  State m_state = Idle;
  // Failed was entered from a state of the update.
  bool m_updateFailed = false;
  // The instrument said, as it arrived, that it runs its update firmware.
  bool m_arrivedInUpdateMode = false;
  // Failed was entered on a read failure of the kind a departing instrument causes: its removal,
  // when it follows, is the cause to show.
  bool m_failedOnDeparture = false;
  // Every text goes through it, so that a failure's record names the text the owner saw.
  CNotingDisplay m_noting;
  CUpdateDisplay& m_display;
  CPhaseGuide m_guide;
  CDevicePort* m_port;
  std::unique_ptr<CITProtocol> m_itProtocol;
  int m_rebootAttempts = 0;
  uint32_t m_imageSize = 0;
  const uint8_t* m_imageData = nullptr;
  uint16_t m_imageBuild = 0;
  uint16_t m_imageVersion = 0;
  uint32_t m_bufferSize = 0;
  std::unique_ptr<uint8_t[]> m_buffer;

  CUpdateJournal* m_journal = nullptr;
  std::optional<UpdateRecord> m_record;
  std::optional<UpdateRecord> m_lastRecord;
  std::vector<std::string> m_pendingNotes;
  std::function<ReportEnvironment()> m_describeEnvironment;
  std::vector<std::pair<std::string, std::string>> m_identities;
  std::string m_lastReport;
  std::string m_lastReportPath;
  std::string m_lastReportName;
  // The phase under way and when it began, on the timers' clock.
  std::string m_phase;
  uint64_t m_phaseStartMs = 0;
};
