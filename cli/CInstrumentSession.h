#pragma once
// One instrument seen by the command line: its own packet port bound to its serial number (so
// that it is found again after each restart, whatever else arrives) and its own control engine,
// which asks it for its versions and runs its update. What the engine shows becomes phases,
// progress and an outcome for the owner. GUI thread only.

#include "image/CUpdateDisplay.h"
#include "update/UpdateReport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/event.h>

class CtrlProtocol;
class CUpdateJournal;
class CTimerService;
class CUSBPacketPort;
namespace Ostra::USB {
class CUSBManHandler;
}
namespace Platform {
class SleepInhibitor;
}

namespace Cli {

class CInstrumentSession : public CUpdateDisplay {
public:
  enum class Outcome { Pending, Done, Failed, Held, Interrupted };

  // The answers to the version questions the window asks. Nothing stops to ask on the command
  // line, where the other instruments' updates run on the same loop: the safe answer (No) holds
  // unless these allow it.
  struct VersionPolicy {
    bool allowReinstall = false;
    bool allowOlder = false;
  };

  // What the owner hears: every call comes from the event loop, after the state has changed.
  class Listener {
  public:
    virtual void OnPhase(CInstrumentSession& session) = 0;
    virtual void OnProgress(CInstrumentSession& session) = 0;
    virtual void OnOutcome(CInstrumentSession& session) = 0;

  protected:
    ~Listener() = default;
  };

  // image: the carried OS image, checked already, kept by the caller for the session's life.
  // journal: where the update's record goes; may be null.
  CInstrumentSession(Ostra::USB::CUSBManHandler& manager, CTimerService& timers, const std::string& serial,
                     const std::uint8_t* image, std::uint32_t imageSize, Listener& listener, VersionPolicy policy,
                     CUpdateJournal* journal);
  ~CInstrumentSession();
  CInstrumentSession(const CInstrumentSession&) = delete;
  CInstrumentSession& operator=(const CInstrumentSession&) = delete;

  // The instrument has told its versions (or could not) and nothing runs: an update may start.
  bool IsReady() const { return m_ready; }
  // The instrument has answered the questions of its arrival, or failed to.
  bool HasAnswered() const;
  // Starts the update once ready; true when it has begun. A refusal ends the session as Failed.
  bool StartUpdate();
  bool IsUpdating() const { return m_started && m_outcome == Outcome::Pending; }
  // The session is there to update: an instrument that fails the questions of its arrival (a
  // time-out, an error) ends it as Failed instead of waiting for ever.
  void WantUpdate() { m_wantsUpdate = true; }
  // What a failed update's report says about the program, the toolkit and the system.
  void SetReportEnvironment(const ReportEnvironment& environment);
  // Ends a session that has not finished: it counts as interrupted.
  void Interrupt();

  const std::string& GetSerial() const { return m_serial; }
  Outcome GetOutcome() const { return m_outcome; }
  // Only one of the phases below; empty before the update's first one.
  const std::string& GetPhase() const { return m_phase; }
  // The last text the window would have shown on its status line.
  const std::string& GetText() const { return m_text; }
  int GetPercent() const { return m_percent; }
  // Seconds left of the transfer, from its pace so far; -1 when unknown.
  int GetSecondsLeft() const { return m_secondsLeft; }

  // What the instrument reports now.
  bool IsOpen() const;
  std::string GetProduct() const;
  std::string GetDevicePath() const;
  std::uint16_t GetFirmwareKind() const;
  // What the firmware it runs now reports (its OS once it runs the OS).
  std::uint16_t GetFirmwareVersion() const;
  std::uint16_t GetFirmwareBuild() const;
  std::uint32_t GetPacketSize() const;
  std::uint16_t GetOsVersion() const;
  std::uint16_t GetOsBuild() const;
  bool KnowsOsVersion() const;

  // The phases, by their names in --json.
  static constexpr const char* kPhaseRebooting = "rebooting-to-update";
  static constexpr const char* kPhaseErasing = "erasing";
  static constexpr const char* kPhaseSending = "sending";
  static constexpr const char* kPhaseRestarting = "restarting";
  static constexpr const char* kPhaseWaiting = "waiting-for-reboot";

  // CUpdateDisplay
  void SetProgress(int percent) override;
  void ShowMessage(const std::string& text) override;
  void ShowStatus(const std::string& text) override;
  void ShowOSVersion(const std::string&) override {}
  void EnableUpdate(bool enable) override;
  bool Confirm(const std::string& question) override;
  std::string KeepAwake(bool awake) override;

  // The engine's state after an event: has the update ended?
  void CheckOutcome();

private:
  void Finish(Outcome outcome);

  Ostra::USB::CUSBManHandler& m_manager;
  std::string m_serial;
  const std::uint8_t* m_image;
  std::uint32_t m_imageSize;
  Listener& m_listener;
  wxEvtHandler m_portEvents; // the port's own events: everything they say reaches the engine too
  std::unique_ptr<CUSBPacketPort> m_port;
  std::unique_ptr<CtrlProtocol> m_ctrl;
  VersionPolicy m_policy;
  std::unique_ptr<Platform::SleepInhibitor> m_sleepLock;

  bool m_ready = false;
  bool m_wantsUpdate = false;
  bool m_started = false;
  Outcome m_outcome = Outcome::Pending;
  std::string m_phase;
  std::string m_text;
  int m_percent = 0;
  int m_secondsLeft = -1;
  std::chrono::steady_clock::time_point m_sendingSince;
  bool m_failing = false;
  std::chrono::steady_clock::time_point m_failedSince;
};

} // namespace Cli
