#pragma once
// The simulated Orla Tessa (sim/CSimInstrumentCore, the core of orla-tessa-sim) behind an
// emulated USB device: its identity becomes the device's descriptors and control answers, its
// packets travel on the bulk pipes, and a restart takes it off the bus and plugs it in again on
// the same socket after its reboot delay, under a new device address. One timer thread serves
// delayed answers and the returns.
//
// On a packetizing device its firmware gathers the USB packets of a message: a message ends at a
// short packet, or once the length its header gives has come (a host that sends no zero-length
// packet after a message of whole packets, as a Windows driver does, is understood). An empty
// transfer (a zero-length packet) ends a message being gathered; between messages it is ignored
// and counted.

#include "sim/CSimInstrumentCore.h"
#include "sim/CSimTimer.h"
#include "tests/libusb/emu/CEmulatedUsbDevice.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace UsbEmu {

class CEmulatedInstrument {
public:
  // spec's identity is replaced by the instrument's own. display may be null.
  CEmulatedInstrument(CUsbTestbed& testbed, const Sim::SimInstrumentConfig& config, EmulatedDeviceSpec spec = {},
                      std::ostream* display = nullptr, std::ostream* notices = nullptr);
  ~CEmulatedInstrument(); // unplugs for good
  CEmulatedInstrument(const CEmulatedInstrument&) = delete;
  CEmulatedInstrument& operator=(const CEmulatedInstrument&) = delete;

  void Plug();
  void Unplug(); // for good: no restart brings it back
  CEmulatedUsbDevice& Device() { return m_device; }

  Sim::SimInstrumentStatus GetStatus() const;
  std::vector<std::uint8_t> GetReceivedImage() const;
  std::string GetStatusText() const;
  std::string GetSummary() const;
  // Until it has come back on the bus from this many restarts (over its life); false after
  // timeoutMs.
  bool WaitForRestarts(std::uint32_t restarts, int timeoutMs) const;
  // Until it has left the bus this many times.
  bool WaitForLeavings(std::uint32_t leavings, int timeoutMs) const;
  // Zero-length packets that came between messages.
  std::uint32_t GetEmptyTransfers() const;

private:
  bool OnBulkOut(const std::uint8_t* data, std::size_t length);
  bool OnMessage(const std::uint8_t* data, std::size_t length);
  void OnReleased();
  void ComeBack(bool fromReboot, std::int32_t mode);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Sim::CSimInstrumentCore m_core;
  std::uint64_t m_connection = 0; // changes whenever the host's connection ends or the bus is left
  std::uint32_t m_returns = 0;
  std::uint32_t m_leavings = 0;
  bool m_finished = false;
  const bool m_packetize;
  const std::size_t m_packetSize;
  std::vector<std::uint8_t> m_gathered; // packets of a message not yet whole
  std::uint32_t m_emptyTransfers = 0;
  CEmulatedUsbDevice m_device;

  Sim::CSimTimer m_timer;
};

} // namespace UsbEmu
