#pragma once
// The user-mode half of the stand-in driver: installs the stand-in bus under Wine (once per
// prefix), plugs simulated Orla Tessas into it and answers, for each, every request the tool makes
// of the driver: the identity requests from the instrument's identity, bulk writes through the
// simulated instrument (sim/CSimInstrumentCore), bulk reads with the instrument's answers as they
// come, the interrupt reports and the caller's registered event. The instrument's own reboot takes
// it off the bus and brings it back after its delay, as a new device of the bus.

#include "platform/Guid.h"
#include "sim/CSimInstrumentCore.h"
#include "sim/SimDeviceIdentity.h"
#include "sim/SimInstrumentConfig.h"
#include "usb/USBInterfaceGuids.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace StandIn {

struct InstrumentOutputs {
  std::string statusFile; // rewritten whenever the instrument's state changes (key=value lines)
  std::string saveImage;  // the image of the last transfer that ended with the right checksum
  std::ostream* display = nullptr;
  std::ostream* notices = nullptr;
  std::string noticePrefix;
};

// How the instrument shows itself on the bus. The defaults: the maker's generic class, the
// instrument's own identity.
struct DeviceOptions {
  Platform::Guid interfaceClass = Ostra::USB::GUID_USB_GENERIC;
  bool identifies = true; // false: every identity request stalls
  int productId = -1;     // 0..65535: reported instead of the instrument's
  // Not 0: the I/O control request with this code is never answered; it ends only when the
  // caller cancels it.
  std::uint32_t unansweredControlCode = 0;
  // Bulk reads end only with an answer or when unplugged, never when cancelled or closed.
  bool readsIgnoreCancel = false;
  // Back from a reboot under the path it had before, as a real instrument comes back; otherwise
  // under a new one.
  bool returnsUnderItsPath = false;
};

// A device of a test's own in place of a simulated instrument (CStandInDevice). The host calls it
// on its request thread, under its lock: it must call nothing of the host from there.
class CDeviceModel {
public:
  virtual ~CDeviceModel() = default;
  // The answer to an I/O control request, or none for the host's own handling of the registered
  // event and the interrupt reports.
  virtual std::optional<Sim::SimReply> OnIoctl(std::uint32_t code, const std::uint8_t* input,
                                               std::size_t inputLength) = 0;
  // A bulk write, answered later with CStandInHost::CompleteWrite from another thread.
  virtual void OnBulkOut(unsigned request, std::vector<std::uint8_t> data) = 0;
  // The tool opened it, or closed it.
  virtual void OnConnection(bool connected) = 0;
};

class CStandInHost {
public:
  // Installs the bus from the INF (beside it the driver's .sys) unless it is there already, and
  // waits for its control device. Starts Wine's PlugPlay service and waits for it first: a window
  // that registers for device notices before the service runs gets none (see the .cpp), so make
  // one of these before the program under test starts. Throws std::runtime_error with the reason.
  explicit CStandInHost(const std::string& infPath);
  ~CStandInHost(); // unplugs every instrument
  CStandInHost(const CStandInHost&) = delete;
  CStandInHost& operator=(const CStandInHost&) = delete;

  // Plugs a new instrument in; returns its number for the calls below. Throws on failure.
  int Plug(const Sim::SimInstrumentConfig& config, InstrumentOutputs outputs = {}, DeviceOptions device = {});
  // Plugs in a device that the model answers for, until it is unplugged. Throws on failure.
  int PlugDevice(CDeviceModel& model, DeviceOptions device);
  // Takes it off the bus for good (a running reboot is dropped). A device's model is not called
  // once this returns.
  void Unplug(int instrument);
  // One bulk IN transfer for the next read; a read with less room fails and the transfer is
  // dropped. Nothing while it is off the bus.
  void QueueBulkIn(int instrument, std::vector<std::uint8_t> transfer);
  // Answers a bulk write that a model was handed: error 0 takes it, an errno refuses it (EPIPE
  // stalls). Nothing when the write has gone meanwhile.
  void CompleteWrite(unsigned request, std::int32_t error);
  // Its device interface path while plugged in, or its last.
  std::string GetPath(int instrument) const;
  // One 16-byte interrupt report; the registered event is set.
  void QueueInterruptReport(int instrument, const std::array<std::uint8_t, 16>& report);

  Sim::SimInstrumentStatus GetStatus(int instrument) const;
  std::vector<std::uint8_t> GetReceivedImage(int instrument) const;
  std::string GetSummary(int instrument) const;
  // Whether it is on the bus now.
  bool IsPlugged(int instrument) const;
  // Waits until the instrument has come back from this many reboots or leavings, or the time is
  // up; false also when the host failed (see GetFailure).
  bool WaitForReturns(int instrument, std::uint32_t returns, int timeoutMs) const;
  std::string GetFailure() const;

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

} // namespace StandIn
