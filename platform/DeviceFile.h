#pragma once
// Device files: an open connection to one device interface of the USB driver, with device I/O
// control and bulk reads and writes that may complete later (CreateFileA, DeviceIoControl,
// ReadFile/WriteFile with OVERLAPPED, GetOverlappedResult, CancelIo, CloseHandle on Windows).
//
// Threads: every call may be made from any thread. Calls on one handle may run at the same time on
// several threads, but not at the same time as CloseDevice on that handle.

#include "platform/Event.h"
#include "platform/SystemError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

struct DeviceFile;
using DeviceHandle = DeviceFile*;
constexpr DeviceHandle InvalidDevice = nullptr;

// The bookkeeping of one operation that completes later. Its owner keeps it, and the buffer the
// operation reads into or writes from, alive and unchanged until the operation has completed; the
// completion queue hands back its address. One operation at a time per structure.
class Overlapped {
public:
  Overlapped();
  ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  // Prepares the structure for a new operation (zeroing it, on Windows). With postToQueue false
  // the completion is not posted to the completion queue the handle is bound to: the caller
  // collects it itself with GetOverlappedResult (wait). Not while an operation is outstanding,
  // except one that its closed handle left running for good (see CloseDevice).
  void Reset(bool postToQueue = true);

  // True from the start of an operation until its completion.
  bool IsPending() const;

  struct State; // the backend's
  State& GetState() { return *m_state; }

private:
  std::unique_ptr<State> m_state;
};

enum class OpenMode {
  Plain,      // for calls that wait for their own completion (no Overlapped)
  Overlapped, // also for reads and writes with an Overlapped, which complete later
};

// Opens a device path for reading and writing, shared with nobody. InvalidDevice and the last
// error on failure: Error::AccessDenied when another connection holds the device, Error::Timeout
// when the device does not take the opening within the bus's time limit, otherwise the system's
// reason (no such device, refused, ...).
DeviceHandle OpenDevice(const std::string& path, OpenMode mode);

// Closes the handle; the handle is gone whatever the result. Operations still outstanding
// complete with Error::OperationAborted (posted to the completion queue where the handle is bound
// to one) before the call returns; after it returns the platform touches none of their buffers.
// A driver that does not end an operation even then is waited for only a bounded time: the call
// returns false with Error::Timeout, and that operation's Overlapped still reads IsPending. Its
// buffer must then never be freed, since the driver may yet write it; the Overlapped itself may
// be reset or destroyed (the platform keeps what the driver may touch).
bool CloseDevice(DeviceHandle device);

// Device I/O control, always waited for: sends code with the input bytes, receives at most
// outputCapacity bytes into output and their number into *returned. False and the last error
// when the device refuses (a stalled control transfer, an unknown code), when it is gone
// (Error::DeviceGone), when it has not answered within the bus's time limit for control requests
// (Error::Timeout; the request is withdrawn), or when the handle is invalid.
bool DeviceIoControl(DeviceHandle device, std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                     std::size_t outputCapacity, std::size_t* returned);

// Bulk IN: receives one transfer of at most capacity bytes. Without an Overlapped the call waits
// and returns its outcome with *transferred. With one (a handle opened OpenMode::Overlapped), the
// call returns false with Error::IoPending once the read is outstanding, and the outcome arrives
// later through the completion queue and GetOverlappedResult; any other error means it never
// started.
bool ReadDevice(DeviceHandle device, void* buffer, std::size_t capacity, Overlapped* overlapped,
                std::size_t* transferred);

// Bulk OUT: sends one transfer (at least one byte). Outcome as for ReadDevice.
bool WriteDevice(DeviceHandle device, const void* data, std::size_t length, Overlapped* overlapped,
                 std::size_t* transferred);

// The outcome of an overlapped operation: true with the bytes moved, or false with the
// operation's error. While the operation is outstanding: waits for it when wait is true, else
// returns false with Error::IoIncomplete.
bool GetOverlappedResult(DeviceHandle device, Overlapped* overlapped, std::size_t* transferred, bool wait);

// Cancels every outstanding operation of the handle: each completes with Error::OperationAborted
// (through the completion queue where it would have) before the call returns. Nothing to cancel is
// no failure. An operation that does not end within a bounded time stays outstanding, and the
// call returns false with Error::Timeout.
bool CancelIo(DeviceHandle device);

// Hands the driver an event to set whenever interrupt reports are waiting (the driver's
// register/unregister requests, whose codes the caller gives). The event stays the caller's; it
// must outlive the registration. The announcement is noticed by whichever thread receives from
// the device: the thread waiting on the completion queue of a bound handle, or any caller waiting
// for a reply; so register on a handle that is bound to a queue somebody waits on.
bool RegisterDeviceEvent(DeviceHandle device, std::uint32_t registerCode, EventHandle event);
bool UnregisterDeviceEvent(DeviceHandle device, std::uint32_t unregisterCode, EventHandle event);

} // namespace Platform
