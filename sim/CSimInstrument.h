#pragma once
// One simulated Orla Tessa plugged into the virtual USB bus: the instrument of CSimInstrumentCore
// behind a CSimUSBDevice whose identity follows the firmware it runs. Restarts leave the bus and
// come back after the reboot delay; delayed answers go out later. Besides the device's own thread
// it runs one timer thread for both.

#include "sim/CSimInstrumentCore.h"
#include "sim/CSimTimer.h"
#include "sim/CSimUSBDevice.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace Sim {

struct SimInstrumentOutputs {
  std::ostream* trace = nullptr;   // one time-stamped line per packet and IOCTL; null for none
  std::ostream* display = nullptr; // the instrument's display; null for none
  bool displayRedrawsInPlace = false;
  std::ostream* notices = nullptr; // one line on each reboot, install and refused install
  std::string noticePrefix;        // put before each notice
  std::ostream* errors = nullptr;  // files it cannot write; null for none
  // key=value lines, rewritten after every change; empty for none. Packets in a burst are
  // written together, kStatusDelayMs after the first of them; leaving the bus, coming back, an
  // image received and unplugging are written at once.
  std::string statusFile;
  std::string saveImage; // the received image, written when one arrives; empty for none
  // Called (on the instrument's timer thread, no lock held) when it could not plug in again
  // after a restart and is off the bus for good; GetFailure says why.
  std::function<void()> offTheBus;
};

class CSimInstrument : public CSimBulkHandler {
public:
  // The longest the status file lags behind the packets the instrument has handled.
  static constexpr std::uint32_t kStatusDelayMs = 10;

  // The streams must outlive the instrument; the device name comes from the configuration.
  explicit CSimInstrument(const SimInstrumentConfig& config, SimInstrumentOutputs outputs = {});
  ~CSimInstrument() override; // unplugs for good
  CSimInstrument(const CSimInstrument&) = delete;
  CSimInstrument& operator=(const CSimInstrument&) = delete;

  // Any thread. Plugs in (under the generic class folder of the current bus root). False and
  // errno on failure.
  bool Plug();
  // Any thread but the device's. Leaves the bus for good: no restart brings it back, and its
  // device name is free for another.
  void Unplug();
  // Why it could not plug in again after a restart; empty while nothing failed.
  std::string GetFailure() const;
  // The bus root and class folder lines a host would not trust (see CSimUSBDevice::CheckTrust).
  std::vector<std::string> CheckTrust() const { return m_device.CheckTrust(); }

  std::string GetPath() const { return m_device.GetPath(); }
  bool IsPlugged() const { return m_device.IsPlugged(); }
  SimInstrumentStatus GetStatus() const;
  std::vector<std::uint8_t> GetReceivedImage() const;
  std::string GetSummary() const;
  // Answers held back by a delay fault, not yet sent.
  std::size_t GetDelayedReplyCount() const;

  // Waits until the instrument has come back on the bus from at least `restarts` restarts
  // (counted over its life), with the status file and saved image of its new state already
  // written. False if that does not happen within timeoutMs, or it could not plug in again.
  bool WaitForRestarts(std::uint32_t restarts, int timeoutMs) const;

  // CSimBulkHandler, on the device's thread.
  std::int32_t OnBulkOut(CSimUSBDevice& device, const std::uint8_t* data, std::size_t length) override;
  void OnHostConnected(CSimUSBDevice& device) override;
  void OnHostDisconnected(CSimUSBDevice& device) override;

private:
  void ComeBack(bool fromReboot, std::int32_t mode);
  // With m_mutex held: the status file and the saved image follow the instrument's state.
  void Publish();
  // With m_mutex held: Publish within kStatusDelayMs, one write for all changes until then.
  void PublishSoon();
  // With m_mutex held. Complains once about a file it cannot write, until it can again.
  void WriteOutput(const std::string& path, const void* data, std::size_t size);
  void Queue(CSimUSBDevice& device, std::vector<std::uint8_t> bytes);

  SimInstrumentOutputs m_outputs;

  mutable std::mutex m_mutex; // the core and everything below up to the timer's part
  mutable std::condition_variable m_changed;
  CSimInstrumentCore m_core;
  std::uint64_t m_connection = 0; // changes whenever the host's connection ends or the bus is left
  std::uint32_t m_returns = 0;    // restarts after which it is back on the bus, state published
  std::uint32_t m_imagesSaved = 0;
  bool m_publishPending = false; // PublishSoon's write is still to come
  std::string m_failure;
  std::map<std::string, bool> m_writeFailed;
  std::size_t m_delayed = 0;
  bool m_finished = false; // unplugged for good

  CSimUSBDevice m_device;

  CSimTimer m_timer;
};

} // namespace Sim
