#include "platform/windows/Win32.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

using Windows::Fail;
using Windows::FailWithSystemError;

void Overlapped::State::Unlist() {
  // Held until the lock is released: where the device is closed, this may be the list's last
  // owner, and the list's mutex must not go while it is locked.
  const std::shared_ptr<Windows::OperationList> owner = std::move(device);
  if (!owner)
    return;
  std::lock_guard<std::mutex> lock(owner->mutex);
  auto& list = owner->operations;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

namespace {

// How long a waited control request may take, as the bus gives it, and how long a cancelled
// operation is then given to end.
constexpr DWORD ControlRequestLimitMs = 500;
constexpr DWORD CancelLimitMs = 1000;

// An operation that never ended, even when cancelled or when its handle was closed: the driver
// may still write into it, so it is never freed. Kept reachable here.
template <typename T>
void Park(std::unique_ptr<T> parked) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<T>>* list = new std::vector<std::unique_ptr<T>>; // never destroyed
  std::lock_guard<std::mutex> lock(mutex);
  list->push_back(std::move(parked));
}

} // namespace

Overlapped::Overlapped() : m_state(std::make_unique<State>()) {
  m_state->slot.owner = this;
  m_state->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// A state whose operation is still running goes to the parked ones with its event; its late
// completion, if ever, is dropped by the completion queue.
void Overlapped::State::ParkIfRunning(std::unique_ptr<State>& state) {
  state->Unlist();
  if (!state->IsRunning())
    return;
  state->slot.owner = nullptr;
  Park(std::move(state));
}

Overlapped::~Overlapped() {
  State::ParkIfRunning(m_state);
  if (m_state && m_state->done)
    CloseHandle(m_state->done);
}

void Overlapped::Reset(bool postToQueue) {
  State::ParkIfRunning(m_state);
  if (!m_state) {
    m_state = std::make_unique<State>();
    m_state->slot.owner = this;
    m_state->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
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

// A call made on behalf of the caller, who waits for it. Every handle is opened for overlapped
// operations, so that a wait can be given up: the call takes an OVERLAPPED of its own, whose end
// is never queued to a port. With a limit, a call still running then is cancelled and reported
// as Error::Timeout; the driver works on copies of the caller's bytes, so that a call that does
// not even end on its cancel can be parked with them and the caller's buffers are free.
class WaitedCall {
public:
  // Null without an event.
  static WaitedCall* ForThisThread() {
    std::unique_ptr<WaitedCall>& call = ThisThread();
    if (!call) {
      call.reset(new WaitedCall);
      if (!call->m_event) {
        call.reset();
        FailWithSystemError();
      }
    }
    return call.get();
  }

  ~WaitedCall() {
    if (m_event)
      CloseHandle(m_event);
  }

  // call(moved, OVERLAPPED, input copy, output copy). With limitMs INFINITE the caller's own
  // buffers are used.
  template <typename Call>
  bool Run(DeviceHandle device, Call call, const void* input, std::size_t inputLength, void* output,
           std::size_t outputCapacity, std::size_t* transferred, DWORD limitMs) {
    const bool copies = limitMs != INFINITE;
    if (copies) {
      m_input.assign(static_cast<const std::uint8_t*>(input), static_cast<const std::uint8_t*>(input) + inputLength);
      m_output.resize(outputCapacity);
    }
    m_system = OVERLAPPED{};
    ::ResetEvent(m_event);
    m_system.hEvent = CompletionEvent(m_event, false);
    if (!call(&m_system, copies ? m_input.data() : input, copies ? m_output.data() : output) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return FailWithSystemError();
    bool timedOut = false;
    if (WaitForSingleObject(m_event, limitMs) != WAIT_OBJECT_0) {
      timedOut = true;
      CancelIoEx(device->handle, &m_system);
      if (WaitForSingleObject(m_event, CancelLimitMs) != WAIT_OBJECT_0) {
        // Still the driver's: this call and its copies stay with it.
        Park(std::move(ThisThread()));
        return Fail(Error::Timeout);
      }
    }
    DWORD moved = 0;
    const BOOL ok = ::GetOverlappedResult(device->handle, &m_system, &moved, FALSE);
    const ErrorCode error = ok ? 0 : ::GetLastError();
    if (ok && copies && moved <= outputCapacity && moved != 0)
      std::copy_n(m_output.data(), moved, static_cast<std::uint8_t*>(output));
    if (transferred)
      *transferred = moved;
    if (ok)
      return true;
    return Fail(timedOut && error == ERROR_OPERATION_ABORTED ? Error::Timeout : error);
  }

private:
  WaitedCall() : m_event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  static std::unique_ptr<WaitedCall>& ThisThread() {
    thread_local std::unique_ptr<WaitedCall> call;
    return call;
  }

  HANDLE m_event;
  OVERLAPPED m_system{};
  std::vector<std::uint8_t> m_input;
  std::vector<std::uint8_t> m_output;
};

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

// Waits until every operation begun on the device has ended, at most CancelLimitMs in all; false
// when one has not.
bool WaitForOperations(DeviceHandle device) {
  const ULONGLONG deadline = GetTickCount64() + CancelLimitMs;
  std::lock_guard<std::mutex> lock(device->operations->mutex);
  bool allEnded = true;
  for (Overlapped::State* state : device->operations->operations) {
    if (!state->IsRunning())
      continue;
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(state->done, left) != WAIT_OBJECT_0 && state->IsRunning())
      allEnded = false;
  }
  return allEnded;
}

// A waited call: bounded for control requests, not for reads and writes, which wait for the
// device by their nature.
template <typename Call>
bool RunWaited(DeviceHandle device, Call call, const void* input, std::size_t inputLength, void* output,
               std::size_t outputCapacity, std::size_t* transferred, DWORD limitMs) {
  WaitedCall* waited = WaitedCall::ForThisThread();
  return waited && waited->Run(device, call, input, inputLength, output, outputCapacity, transferred, limitMs);
}

// The driver takes the event's handle value as 4 bytes: a handle's significant bits fit in 32 even
// in a 64-bit process, which is what lets 32- and 64-bit programs share handle values.
std::uint32_t EventToken(EventHandle event) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(Windows::ToSystem(event)));
}

} // namespace

DeviceHandle OpenDevice(const std::string& path, OpenMode mode) {
  const bool overlapped = mode == OpenMode::Overlapped;
  // Overlapped also for a plain opening: only then can a waited call be given up.
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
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
  // An operation that has not ended by now keeps its state (see Overlapped); the handle goes
  // all the same.
  const bool allEnded = WaitForOperations(device);
  const BOOL ok = CloseHandle(device->handle);
  const ErrorCode error = ::GetLastError();
  delete device;
  if (!ok)
    return Fail(error);
  return allEnded || Fail(Error::Timeout);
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
      [&](OVERLAPPED* system, const void* in, void* out) {
        return ::DeviceIoControl(device->handle, code, const_cast<void*>(in), static_cast<DWORD>(inputLength), out,
                                 static_cast<DWORD>(outputCapacity), nullptr, system);
      },
      input, inputLength, output, outputCapacity, returned, ControlRequestLimitMs);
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
      device,
      [&](OVERLAPPED* system, const void*, void* out) {
        return ReadFile(device->handle, out, length, nullptr, system);
      },
      nullptr, 0, buffer, capacity, transferred, INFINITE);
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
      device,
      [&](OVERLAPPED* system, const void* in, void*) { return WriteFile(device->handle, in, count, nullptr, system); },
      data, length, nullptr, 0, transferred, INFINITE);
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
  return WaitForOperations(device) || Fail(Error::Timeout);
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
