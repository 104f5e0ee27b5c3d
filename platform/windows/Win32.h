#pragma once
// The Windows backend's shared pieces: the system headers (as Debian's mingw-w64 ships them) and
// the platform objects behind the portable handles. Only files of this folder include it.

#include "platform/windows/SystemHeaders.h"

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/Event.h"
#include "platform/SystemError.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

namespace Windows {

// Records the last error and reports failure: the system's error, or one of ours.
inline bool Fail(ErrorCode error) {
  Platform::SetLastError(error);
  return false;
}
inline bool FailWithSystemError() { return Fail(::GetLastError()); }

// The operations begun on one device with an Overlapped, so that cancelling and closing can wait
// for each to end. Shared with the operations' states, which may outlive the device.
struct OperationList {
  std::mutex mutex;
  std::vector<Overlapped::State*> operations;
};

// The system's OVERLAPPED and the structure it belongs to; the completion port hands back the
// OVERLAPPED's address.
struct OverlappedSlot {
  OVERLAPPED system;
  Overlapped* owner; // null once parked
};

inline HANDLE ToSystem(EventHandle event) { return reinterpret_cast<HANDLE>(event); }
inline EventHandle FromSystem(HANDLE event) { return reinterpret_cast<EventHandle>(event); }
inline HANDLE ToSystem(CompletionQueueHandle queue) { return reinterpret_cast<HANDLE>(queue); }

} // namespace Windows

struct Overlapped::State {
  Windows::OverlappedSlot slot{};
  HANDLE done = nullptr; // manual reset; the system sets it when the operation ends
  bool postToQueue = true;
  bool started = false;
  std::shared_ptr<Windows::OperationList> device; // while listed there

  bool IsRunning() const { return started && !HasOverlappedIoCompleted(&slot.system); }
  void Unlist();
  // Unlists the state; one whose operation is still running is parked for good and state is
  // left null.
  static void ParkIfRunning(std::unique_ptr<State>& state);
};

struct DeviceFile {
  HANDLE handle;
  bool overlapped;
  std::shared_ptr<Windows::OperationList> operations = std::make_shared<Windows::OperationList>();
};

} // namespace Platform
