/*
 * Wraps an I/O completion port: devices are bound to it under a key, and the ends of their
 * overlapped operations, or packets posted by hand, come out of the wait. Posting turns a portable
 * Overlapped into the system structure inside its slot, and the wait goes back through the slot's
 * owner. A null owner marks an operation its Overlapped has let go, so that packet is dropped.
 */
#include "platform/windows/Win32.h"

namespace Platform {

using Windows::Fail;
using Windows::FailWithSystemError;
using Windows::ToSystem;

CompletionQueueHandle CreateCompletionQueue() {
  // INVALID_HANDLE_VALUE with no existing port makes a new port tied to no device.
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (port == nullptr) {
    FailWithSystemError();
    return InvalidCompletionQueue;
  }
  return reinterpret_cast<CompletionQueueHandle>(port);
}

bool CloseCompletionQueue(CompletionQueueHandle queue) {
  if (!queue)
    return Fail(Error::InvalidParameter);
  return CloseHandle(ToSystem(queue)) || FailWithSystemError();
}

bool BindToCompletionQueue(CompletionQueueHandle queue, DeviceHandle device, std::uintptr_t key) {
  if (!queue || !device)
    return Fail(Error::InvalidParameter);
  // Given an existing port, the same system call binds the device to it and returns that port, or
  // null on failure.
  return CreateIoCompletionPort(device->handle, ToSystem(queue), key, 0) != nullptr || FailWithSystemError();
}

bool WaitForCompletion(CompletionQueueHandle queue, CompletionPacket& packet, std::uint32_t timeoutMs) {
  packet = CompletionPacket{};
  if (!queue)
    return Fail(Error::InvalidParameter);
  DWORD transferred = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* system = nullptr;
  BOOL ok = FALSE;
  do {
    // The casts from system to OverlappedSlot hold only while the OVERLAPPED is the slot's first
    // member.
    ok = GetQueuedCompletionStatus(ToSystem(queue), &transferred, &key, &system, timeoutMs);
    // The late end of an operation parked after its handle was closed: nobody's any more.
  } while (system != nullptr && reinterpret_cast<Windows::OverlappedSlot*>(system)->owner == nullptr);
  const ErrorCode error = ok ? 0 : ::GetLastError();
  if (system == nullptr && !ok)
    return Fail(error); // nothing dequeued: WAIT_TIMEOUT, or the port is gone
  // A failed operation is dequeued too: the packet is filled in and the result is still false, so
  // packet.overlapped tells it from an empty wait.
  packet.key = key;
  packet.transferred = transferred;
  if (system != nullptr)
    packet.overlapped = reinterpret_cast<Windows::OverlappedSlot*>(system)->owner;
  return ok || Fail(error);
}

bool PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) {
  if (!queue || packet.transferred > MAXDWORD)
    return Fail(Error::InvalidParameter);
  OVERLAPPED* system = packet.overlapped ? &packet.overlapped->GetState().slot.system : nullptr;
  return PostQueuedCompletionStatus(ToSystem(queue), static_cast<DWORD>(packet.transferred), packet.key, system) ||
         FailWithSystemError();
}

} // namespace Platform
