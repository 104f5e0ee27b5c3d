/*
 * Offers portable events on top of Win32 event handles, converting with FromSystem and ToSystem at
 * each system call. Failures are recorded through Fail or FailWithSystemError and show as false,
 * -1 or WaitFailed. An event stays open until CloseEvent.
 */
#include "platform/windows/Win32.h"

namespace Platform {

using Windows::Fail;
using Windows::FailWithSystemError;
using Windows::ToSystem;

// A manual-reset event stays set until ResetEvent; otherwise a satisfied wait clears it.
EventHandle CreateEvent(bool manualReset, bool initiallySet) {
  HANDLE event = CreateEventA(nullptr, manualReset, initiallySet, nullptr);
  if (event == nullptr)
    Windows::FailWithSystemError();
  return Windows::FromSystem(event);
}

bool SetEvent(EventHandle event) {
  if (!event)
    return Fail(Error::InvalidParameter);
  // The leading :: reaches the system's function; without it the name would find this one.
  return ::SetEvent(ToSystem(event)) || FailWithSystemError();
}

bool ResetEvent(EventHandle event) {
  if (!event)
    return Fail(Error::InvalidParameter);
  return ::ResetEvent(ToSystem(event)) || FailWithSystemError();
}

int EventDescriptor(EventHandle event) {
  // An event here is a handle, which the toolkit's loop does not watch.
  Fail(event ? static_cast<ErrorCode>(ERROR_NOT_SUPPORTED) : Error::InvalidParameter);
  return -1;
}

bool CloseEvent(EventHandle event) {
  if (!event)
    return Fail(Error::InvalidParameter);
  return CloseHandle(ToSystem(event)) || FailWithSystemError();
}

std::uint32_t WaitForAnyEvent(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs) {
  // The upper limit also keeps the loop below inside the handles array.
  if (!events || count == 0 || count > MaxWaitEvents) {
    Fail(Error::InvalidParameter);
    return WaitFailed;
  }
  HANDLE handles[MaxWaitEvents];
  for (std::size_t i = 0; i < count; ++i) {
    // One null entry refuses the whole call before anything is waited for.
    if (!events[i]) {
      Fail(Error::InvalidParameter);
      return WaitFailed;
    }
    handles[i] = ToSystem(events[i]);
  }
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
  // With three events, results 0 to 2 are indexes into the caller's array; if several are set, the
  // lowest index wins.
  if (result < WAIT_OBJECT_0 + count)
    return result - WAIT_OBJECT_0;
  if (result == WAIT_TIMEOUT)
    return WaitTimedOut;
  // WAIT_FAILED; an abandoned wait concerns mutexes, never events.
  if (result == WAIT_FAILED)
    FailWithSystemError();
  else
    Fail(Error::InvalidParameter);
  return WaitFailed;
}

} // namespace Platform
