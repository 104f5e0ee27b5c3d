#pragma once
// Events: waitable flags, set by one thread and waited for by another (CreateEvent, SetEvent,
// WaitForMultipleObjects on Windows).

#include <cstddef>
#include <cstdint>

namespace Platform {

struct EventObject;
using EventHandle = EventObject*;
constexpr EventHandle InvalidEvent = nullptr;

// The most events one WaitForAnyEvent call takes.
constexpr std::size_t MaxWaitEvents = 64;
constexpr std::uint32_t WaitForever = 0xFFFFFFFFu;

// Results of WaitForAnyEvent besides the index of the event that ended the wait.
constexpr std::uint32_t WaitTimedOut = 0x102;
constexpr std::uint32_t WaitFailed = 0xFFFFFFFFu;

// Any thread. A manual-reset event stays set until ResetEvent; an auto-reset event is cleared by
// the one wait that it ends. InvalidEvent and the last error on failure.
EventHandle CreateEvent(bool manualReset, bool initiallySet);

// Any thread. False and the last error for an invalid handle.
bool SetEvent(EventHandle event);
bool ResetEvent(EventHandle event);

// Any thread. A descriptor that a toolkit's event loop can watch: readable while the event is
// set. -1 and the last error where events are not descriptors (Windows) or for an invalid handle.
int EventDescriptor(EventHandle event);

// Any thread, once no other thread uses the event any more.
bool CloseEvent(EventHandle event);

// Any thread. Waits until one of the events is set and returns its index (the lowest set one); an
// auto-reset event that ends the wait is cleared. WaitTimedOut after timeoutMs (WaitForever waits
// without limit); WaitFailed and the last error for a bad list (empty, more than MaxWaitEvents,
// an invalid handle).
std::uint32_t WaitForAnyEvent(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs);

} // namespace Platform
