#include "platform/windows/Win32.h"

#include <algorithm>

namespace Platform {

using Windows::Fail;
using Windows::FailWithSystemError;

void Overlapped::State::Unlist() {
  if (!device)
    return;
  std::lock_guard<std::mutex> lock(device->mutex);
  auto& list = device->operations;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  device.reset();
}

Overlapped::Overlapped() : m_state(std::make_unique<State>()) {
  m_state->slot.owner = this;
  m_state->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Overlapped::~Overlapped() {
  m_state->Unlist();
  if (m_state->done)
    CloseHandle(m_state->done);
}

void Overlapped::Reset(bool postToQueue) {
  m_state->Unlist();
  m_state->slot.system = OVERLAPPED{};
  m_state->postToQueue = postToQueue;
  m_state->started = false;
}

bool Overlapped::IsPending() const { return m_state->IsRunning(); }

namespace {

// The event an operation sets when it ends. With the lowest bit set the system does not queue
// the completion to the port the handle is bound to.
HANDLE CompletionEvent(HANDLE event, bool postToQueue) {
  return postToQueue ? event : reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
}

// A call made on behalf of the caller, who waits for it: a handle opened for overlapped
// operations takes an OVERLAPPED for every call (the system may otherwise return before the
// driver is done with the caller's buffers), but its end is never queued to the port.
template <typename Call>
bool RunWaited(DeviceHandle device, Call call, std::size_t* transferred) {
  DWORD moved = 0;
  if (!device->overlapped) {
    const BOOL ok = call(&moved, nullptr);
    if (transferred)
      *transferred = moved;
    return ok || FailWithSystemError();
  }
  struct Waiter {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Waiter() {
      if (event)
        CloseHandle(event);
    }
  };
  thread_local Waiter waiter;
  if (!waiter.event)
    return FailWithSystemError();
  OVERLAPPED system{};
  ::ResetEvent(waiter.event);
  system.hEvent = CompletionEvent(waiter.event, false);
  if (!call(nullptr, &system) && ::GetLastError() != ERROR_IO_PENDING)
    return FailWithSystemError();
  WaitForSingleObject(waiter.event, INFINITE);
  const BOOL ok = ::GetOverlappedResult(device->handle, &system, &moved, FALSE);
  if (transferred)
    *transferred = moved;
  return ok || FailWithSystemError();
}

// Starts an operation that completes later; per the portable contract a start that the system
// finished at once still reads as pending, since its completion is delivered the same way.
template <typename Call>
bool Start(DeviceHandle device, Overlapped* overlapped, Call call) {
  if (!device->overlapped)
    return Fail(Error::InvalidParameter);
  Overlapped::State& state = overlapped->GetState();
  if (state.IsRunning() || !state.done)
    return Fail(Error::InvalidParameter);
  state.Unlist();
  state.slot.system = OVERLAPPED{};
  state.slot.system.hEvent = CompletionEvent(state.done, state.postToQueue);
  ::ResetEvent(state.done);
  {
    std::lock_guard<std::mutex> lock(device->operations->mutex);
    device->operations->operations.push_back(&state);
  }
  state.device = device->operations;
  state.started = true;
  if (!call(&state.slot.system) && ::GetLastError() != ERROR_IO_PENDING) {
    const ErrorCode error = ::GetLastError();
    state.started = false;
    state.Unlist();
    return Fail(error);
  }
  return Fail(Error::IoPending);
}

// Waits until every operation begun on the device has ended.
void WaitForOperations(DeviceHandle device) {
  std::lock_guard<std::mutex> lock(device->operations->mutex);
  for (Overlapped::State* state : device->operations->operations) {
    if (state->IsRunning())
      WaitForSingleObject(state->done, INFINITE);
  }
}

// The driver takes the event's handle value as 4 bytes: a handle's significant bits fit in 32 even
// in a 64-bit process, which is what lets 32- and 64-bit programs share handle values.
std::uint32_t EventToken(EventHandle event) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Windows::ToSystem(event)));
}

} // namespace

DeviceHandle OpenDevice(const std::string& path, OpenMode mode) {
  const bool overlapped = mode == OpenMode::Overlapped;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailWithSystemError();
    return InvalidDevice;
  }
  return new DeviceFile{handle, overlapped};
}

bool CloseDevice(DeviceHandle device) {
  if (!device)
    return Fail(Error::InvalidParameter);
  CancelIoEx(device->handle, nullptr);
  WaitForOperations(device);
  const BOOL ok = CloseHandle(device->handle);
  const ErrorCode error = ::GetLastError();
  delete device;
  return ok || Fail(error);
}

bool DeviceIoControl(DeviceHandle device, std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                     std::size_t outputCapacity, std::size_t* returned) {
  if (returned)
    *returned = 0;
  if (!device || (inputLength && !input) || (outputCapacity && !output) || inputLength > MAXDWORD ||
      outputCapacity > MAXDWORD)
    return Fail(Error::InvalidParameter);
  return RunWaited(
      device,
      [&](DWORD* moved, OVERLAPPED* system) {
        return ::DeviceIoControl(device->handle, code, const_cast<void*>(input), static_cast<DWORD>(inputLength),
                                 output, static_cast<DWORD>(outputCapacity), moved, system);
      },
      returned);
}

bool ReadDevice(DeviceHandle device, void* buffer, std::size_t capacity, Overlapped* overlapped,
                std::size_t* transferred) {
  if (transferred)
    *transferred = 0;
  if (!device || !buffer || capacity == 0 || capacity > MAXDWORD)
    return Fail(Error::InvalidParameter);
  const DWORD length = static_cast<DWORD>(capacity);
  if (overlapped) {
    return Start(device, overlapped,
                 [&](OVERLAPPED* system) { return ReadFile(device->handle, buffer, length, nullptr, system); });
  }
  return RunWaited(
      device, [&](DWORD* moved, OVERLAPPED* system) { return ReadFile(device->handle, buffer, length, moved, system); },
      transferred);
}

bool WriteDevice(DeviceHandle device, const void* data, std::size_t length, Overlapped* overlapped,
                 std::size_t* transferred) {
  if (transferred)
    *transferred = 0;
  if (!device || !data || length == 0 || length > MAXDWORD)
    return Fail(Error::InvalidParameter);
  const DWORD count = static_cast<DWORD>(length);
  if (overlapped) {
    return Start(device, overlapped,
                 [&](OVERLAPPED* system) { return WriteFile(device->handle, data, count, nullptr, system); });
  }
  return RunWaited(
      device, [&](DWORD* moved, OVERLAPPED* system) { return WriteFile(device->handle, data, count, moved, system); },
      transferred);
}

bool GetOverlappedResult(DeviceHandle device, Overlapped* overlapped, std::size_t* transferred, bool wait) {
  if (transferred)
    *transferred = 0;
  if (!device || !overlapped || !overlapped->GetState().started)
    return Fail(Error::InvalidParameter);
  Overlapped::State& state = overlapped->GetState();
  if (state.IsRunning()) {
    if (!wait)
      return Fail(Error::IoIncomplete);
    // Our own event, not the tagged one in the OVERLAPPED.
    WaitForSingleObject(state.done, INFINITE);
  }
  DWORD moved = 0;
  const BOOL ok = ::GetOverlappedResult(device->handle, &state.slot.system, &moved, FALSE);
  if (transferred)
    *transferred = moved;
  return ok || FailWithSystemError();
}

bool CancelIo(DeviceHandle device) {
  if (!device)
    return Fail(Error::InvalidParameter);
  // Every thread's operations on the handle, not only the caller's (which is all CancelIo
  // reaches); nothing to cancel is no failure.
  if (!CancelIoEx(device->handle, nullptr) && ::GetLastError() != ERROR_NOT_FOUND)
    return FailWithSystemError();
  WaitForOperations(device);
  return true;
}

bool RegisterDeviceEvent(DeviceHandle device, std::uint32_t registerCode, EventHandle event) {
  if (!device || !event)
    return Fail(Error::InvalidParameter);
  const std::uint32_t token = EventToken(event);
  return DeviceIoControl(device, registerCode, &token, sizeof token, nullptr, 0, nullptr);
}

bool UnregisterDeviceEvent(DeviceHandle device, std::uint32_t unregisterCode, EventHandle event) {
  if (!device || !event)
    return Fail(Error::InvalidParameter);
  const std::uint32_t token = EventToken(event);
  return DeviceIoControl(device, unregisterCode, &token, sizeof token, nullptr, 0, nullptr);
}

} // namespace Platform
