// The manager's port operations and the completion side that the worker threads run.

#include "usb/CUSBMan.h"
#include "platform/SystemError.h"
#include "usb/USBDeviceIdentity.h"
#include "usb/USBDriverInterface.h"

#include <array>
#include <chrono>
#include <stdexcept>

namespace Ostra::USB {

namespace {

constexpr unsigned SlotKeyBits = 8;
constexpr std::uintptr_t SlotKeyMask = 0xFF;

std::uintptr_t CompletionKey(std::int8_t slotKey, std::uint64_t generation) {
  return static_cast<std::uintptr_t>(generation << SlotKeyBits) |
         (static_cast<std::uintptr_t>(static_cast<std::uint8_t>(slotKey)));
}

[[noreturn]] void Raise(USBResultCode code, Platform::ErrorCode systemError = 0) {
  throw XUSBException(USBResult{code, systemError});
}

// The caller's own last error, read before anything else can overwrite it.
[[noreturn]] void RaiseLastError(USBResultCode code) { Raise(code, Platform::GetLastError()); }

// Overlapped reads and writes report a start as a failure with IoPending.
bool Started(bool ok) { return ok || Platform::GetLastError() == Platform::Error::IoPending; }

} // namespace

USBPortSlot& CUSBMan::Slot(int s) {
  if (s < 0 || s >= static_cast<int>(m_slots.size()))
    throw std::out_of_range("CUSBMan: no such slot");
  return *m_slots[static_cast<std::size_t>(s)];
}

const USBPortSlot* CUSBMan::FindSlot(int s) const {
  if (s < 0 || s >= static_cast<int>(m_slots.size()))
    return nullptr;
  return m_slots[static_cast<std::size_t>(s)].get();
}

bool CUSBMan::IsPortOpen(int s) const {
  const USBPortSlot* slot = FindSlot(s);
  return slot && slot->isOpen.load() && slot->handle != Platform::InvalidDevice;
}

bool CUSBMan::HasDevice(int s) const {
  const USBPortSlot* slot = FindSlot(s);
  return slot && !slot->devicePath.empty();
}

const CUSBDeviceInfo* CUSBMan::GetDeviceInfo(int s) const {
  const USBPortSlot* slot = FindSlot(s);
  return slot ? slot->deviceInfo.get() : nullptr;
}

std::string CUSBMan::GetDevicePath(int s) const {
  const USBPortSlot* slot = FindSlot(s);
  return slot ? slot->devicePath : std::string();
}

bool CUSBMan::IsReadPending(int s) const {
  const USBPortSlot* slot = FindSlot(s);
  return slot && slot->readPending.load();
}

bool CUSBMan::IsWritePending(int s) const {
  const USBPortSlot* slot = FindSlot(s);
  return slot && slot->writePending.load();
}

// ---- opening and closing --------------------------------------------------------------------

void CUSBMan::OpenPort(int s, CUSBPortListener* listener, bool startReading) {
  USBPortSlot& slot = Slot(s);
  slot.listener.store(listener);
  // Cleared only by an opening that succeeds.
  slot.openFailed = true;
  slot.connectionEnded.store(false);

  // Every transfer of a port carries a packet; a device that gave no size for them cannot be
  // spoken to, and nothing must be sized from a size it did not give.
  if (slot.deviceInfo && !IsUsableMaxPacketSize(slot.deviceInfo->GetMaxPacketSize()))
    Raise(USBResultCode::DeviceNotSupported);

  Platform::DeviceHandle handle = Platform::OpenDevice(slot.devicePath, Platform::OpenMode::Overlapped);
  if (handle == Platform::InvalidDevice) {
    const Platform::ErrorCode error = Platform::GetLastError();
    if (error == Platform::Error::AccessDenied)
      Raise(USBResultCode::AlreadyOpened);
    Raise(USBResultCode::OpenFailed, error);
  }
  // No worker reads the handle before isOpen is set below.
  slot.handle = handle;
  const std::uint64_t generation = slot.generation.load() + 1;
  slot.generation.store(generation);

  bool eventRegistered = false;
  try {
    // Bound first: interrupt announcements are noticed by the thread that waits on the queue.
    if (!Platform::BindToCompletionQueue(m_completionQueue, handle, CompletionKey(slot.completionKey, generation)))
      RaiseLastError(USBResultCode::CompletionPortFailed);

    if (slot.hasEvents) {
      std::array<std::uint8_t, InterruptReportSize> report{};
      for (int read = 0; read < MaxDiscardedReports; ++read) {
        std::size_t returned = 0;
        if (!Platform::DeviceIoControl(handle, IOCTL_READ_INTERRUPT, nullptr, 0, report.data(), report.size(),
                                       &returned))
          RaiseLastError(USBResultCode::InterruptReadFailed);
        if (returned == 0)
          break;
      }
      if (!Platform::RegisterDeviceEvent(handle, IOCTL_REGISTER_EVENT, m_slotEvents[static_cast<std::size_t>(s)]))
        RaiseLastError(USBResultCode::RegisterEventFailed);
      eventRegistered = true;
    }

    slot.writePending.store(false);
    slot.readPending.store(false);
    slot.closing.store(false);
    slot.isOpen.store(true);
    // An announcement that came between registering and isOpen found the port not yet open
    // and was dropped by the listener thread, and the device announces no more until a read
    // comes back empty: drain once now so that no report waits for ever.
    if (eventRegistered)
      Platform::SetEvent(m_slotEvents[static_cast<std::size_t>(s)]);

    if (startReading) {
      slot.readBuffer = std::make_unique<std::uint8_t[]>(BulkReadSize);
      ReadAsync(s, slot.readBuffer.get(), BulkReadSize);
    }
    slot.openFailed = false;
  } catch (const XUSBException&) {
    ReleaseFailedOpening(slot, eventRegistered);
    throw;
  }
}

// A failed opening leaves nothing behind: the handle it opened is closed and the slot reads as
// closed, its device still attached.
void CUSBMan::ReleaseFailedOpening(USBPortSlot& slot, bool eventRegistered) {
  slot.closing.store(true);
  WaitForWorkers(slot);
  if (eventRegistered) {
    const std::size_t s = static_cast<std::size_t>(slot.completionKey);
    Platform::UnregisterDeviceEvent(slot.handle, IOCTL_UNREGISTER_EVENT, m_slotEvents[s]);
  }
  Platform::CloseDevice(slot.handle);
  slot.handle = Platform::InvalidDevice;
  ReleaseReadBuffer(slot);
  slot.isOpen.store(false);
  slot.readPending.store(false);
  slot.writePending.store(false);
}

void CUSBMan::ReleaseReadBuffer(USBPortSlot& slot) {
  // A read that has not ended even after its handle was closed may still be written by the
  // driver: its buffer is left to it, never freed.
  if (slot.readOverlapped.IsPending())
    static_cast<void>(slot.readBuffer.release());
  slot.readBuffer.reset();
}

void CUSBMan::WaitForWorkers(USBPortSlot& slot) {
  // A worker inside only copies and posts, or waits for one request to the device.
  slot.WaitForHandOver([&slot] { return slot.workers.load() == 0; });
}

void CUSBMan::ClosePort(int s) {
  USBPortSlot& slot = Slot(s);
  if (!slot.isOpen.load() || slot.handle == Platform::InvalidDevice)
    return;

  slot.closing.store(true);
  if (slot.readPending.load() || slot.writePending.load())
    Platform::CancelIo(slot.handle); // a failure changes nothing: closing cancels as well
  WaitForWorkers(slot);

  if (slot.hasEvents && !Platform::UnregisterDeviceEvent(slot.handle, IOCTL_UNREGISTER_EVENT,
                                                         m_slotEvents[static_cast<std::size_t>(s)])) {
    const Platform::ErrorCode error = Platform::GetLastError();
    // The device is as good as gone (an unplugged one refuses too). Its handle is closed all
    // the same, so that neither the connection nor the event registered on it outlive the
    // port; the known-device list keeps its entry.
    Platform::CloseDevice(slot.handle);
    ReleaseReadBuffer(slot);
    EmptySlot(slot);
    Raise(USBResultCode::UnregisterEventFailed, error);
  }

  // The handle is gone whatever the close reports: kept, it would be used again after its
  // device file was freed.
  Platform::CloseDevice(slot.handle);
  ReleaseReadBuffer(slot);
  slot.readPending.store(false);
  slot.handle = Platform::InvalidDevice;
  slot.isOpen.store(false);
  slot.writePending.store(false);
}

void CUSBMan::EmptySlot(USBPortSlot& slot) {
  slot.openFailed = false;
  slot.connectionEnded.store(false);
  slot.devicePath.clear();
  slot.deviceInfo.reset();
  slot.handle = Platform::InvalidDevice;
  slot.readPending.store(false);
  slot.writePending.store(false);
  slot.isOpen.store(false); // before closing: a worker that sees closing clear sees this too
  slot.closing.store(false);
}

void CUSBMan::RemovePort(int s) {
  USBPortSlot& slot = Slot(s);
  if (slot.devicePath.empty())
    return;
  m_deviceList.Erase(slot.devicePath);
  if (slot.isOpen.load() && slot.handle != Platform::InvalidDevice)
    ClosePort(s);
  EmptySlot(slot);
}

// ---- reading --------------------------------------------------------------------------------

bool CUSBMan::ReadAsync(int s, std::uint8_t* buffer, std::size_t length) {
  USBPortSlot& slot = Slot(s);
  if (slot.readPending.load())
    Raise(USBResultCode::ReadAlreadyPending);
  slot.readPending.store(true);
  slot.readTarget = buffer;
  slot.readOverlapped.Reset();
  std::size_t transferred = 0;
  if (Started(Platform::ReadDevice(slot.handle, buffer, length, &slot.readOverlapped, &transferred)))
    return true; // the completion comes through the queue either way
  const Platform::ErrorCode error = Platform::GetLastError();
  slot.readPending.store(false);
  Raise(USBResultCode::ReadFailed, error);
}

void CUSBMan::RestartRead(int s) {
  USBPortSlot& slot = Slot(s);
  if (slot.closing.load() || !slot.isOpen.load() || slot.handle == Platform::InvalidDevice)
    return;
  ReadAsync(s, slot.readBuffer.get(), BulkReadSize);
}

void CUSBMan::CompleteRead(int s) {
  USBPortSlot& slot = Slot(s);
  slot.readPending.store(false);
  USBResult result;
  std::size_t transferred = 0;
  if (Platform::GetOverlappedResult(slot.handle, &slot.readOverlapped, &transferred, true))
    result = USBResult{USBResultCode::Success, 0};
  else
    result = USBResult{USBResultCode::ReadFailed, Platform::GetLastError()};
  if (slot.closing.load())
    return;

  CUSBPortListener* listener = slot.listener.load();
  if (listener)
    listener->OnReadDone(result, slot.readTarget, transferred);
  if (result.code != USBResultCode::Success) {
    // After the owner has heard of the failed read: the removal the pass reports comes after
    // it, as it does when the listing shows the device gone.
    if (result.systemError == Platform::Error::DeviceGone)
      NoteConnectionEnded(slot);
    return; // the port stays open but reads no more
  }

  // The next read is issued on the GUI thread, after the listener is done with the buffer.
  const auto generation = static_cast<std::intptr_t>(slot.generation.load());
  if (!m_window->Post(WM_USB_READ_NEXT, static_cast<std::uintptr_t>(s), generation) && listener)
    listener->OnIOError(USBResult{USBResultCode::PostMessageFailed, Platform::GetLastError()});
}

// ---- writing --------------------------------------------------------------------------------

void CUSBMan::WaitForWriteHandled(USBPortSlot& slot) {
  // A write that never completes must not hold the GUI thread for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_writeWaitMs);
  if (!slot.WaitForHandOver(deadline, [&slot] { return !slot.writePending.load(); }))
    Raise(USBResultCode::WriteFailed, Platform::Error::Timeout);
}

void CUSBMan::WriteAsync(int s, const std::uint8_t* data, std::size_t length, std::uintptr_t context) {
  USBPortSlot& slot = Slot(s);
  WaitForWriteHandled(slot);
  slot.writePending.store(true);
  slot.writeContext = context;
  slot.writeOverlapped.Reset();
  std::size_t transferred = 0;
  if (Started(Platform::WriteDevice(slot.handle, data, length, &slot.writeOverlapped, &transferred)))
    return;
  const Platform::ErrorCode error = Platform::GetLastError();
  slot.writePending.store(false);
  // A device that has left refuses the write at once: the pass that takes the port down follows
  // the failure, as it follows a transfer that ended so.
  if (error == Platform::Error::DeviceGone)
    NoteConnectionEnded(slot);
  Raise(USBResultCode::WriteFailed, error);
}

std::size_t CUSBMan::WriteSync(int s, const std::uint8_t* data, std::size_t length) {
  USBPortSlot& slot = Slot(s);
  // Both kinds share the write structure: an asynchronous write still out must end first.
  WaitForWriteHandled(slot);
  slot.writeOverlapped.Reset(false); // collected here, never queued for OnWriteDone
  std::size_t transferred = 0;
  if (Platform::WriteDevice(slot.handle, data, length, &slot.writeOverlapped, &transferred))
    return transferred;
  if (Platform::GetLastError() != Platform::Error::IoPending)
    RaiseLastError(USBResultCode::WriteFailed);
  if (!Platform::GetOverlappedResult(slot.handle, &slot.writeOverlapped, &transferred, true))
    RaiseLastError(USBResultCode::WriteFailed);
  return transferred;
}

void CUSBMan::CompleteWrite(int s) {
  USBPortSlot& slot = Slot(s);
  const std::uintptr_t context = slot.writeContext;
  USBResult result;
  std::size_t transferred = 0;
  if (Platform::GetOverlappedResult(slot.handle, &slot.writeOverlapped, &transferred, true))
    result = USBResult{USBResultCode::Success, 0};
  else
    result = USBResult{USBResultCode::WriteFailed, Platform::GetLastError()};
  CUSBPortListener* listener = slot.listener.load();
  if (listener && !slot.closing.load())
    listener->OnWriteDone(result, transferred, context);
  if (result.code != USBResultCode::Success && result.systemError == Platform::Error::DeviceGone &&
      !slot.closing.load())
    NoteConnectionEnded(slot);
  // Cleared last: a waiting WriteAsync goes on only once this write has been handled.
  slot.writePending.store(false);
  slot.SignalHandOver();
}

void CUSBMan::NoteConnectionEnded(USBPortSlot& slot) {
  // The device has left, whatever the listing shows by now (it may already list a device that
  // came back under the same path): a pass on the GUI thread takes the port down and offers
  // what is listed as a new arrival.
  if (!slot.connectionEnded.exchange(true))
    m_window->Post(Platform::MessageDeviceChange, Platform::DeviceNodesChanged, 0);
}

// ---- the worker threads' entries ------------------------------------------------------------

void CUSBMan::DispatchCompletion(std::uintptr_t key, Platform::Overlapped* overlapped) {
  const int s = static_cast<std::int8_t>(key & SlotKeyMask);
  if (s < 0 || s >= m_slotCount)
    return; // no slot of ours
  USBPortSlot& slot = Slot(s);
  if (slot.BeginWorkerUse()) {
    const bool current = (key >> SlotKeyBits) == slot.generation.load();
    if (overlapped == &slot.readOverlapped) {
      if (current)
        CompleteRead(s);
    } else if (overlapped == &slot.writeOverlapped) {
      if (current)
        CompleteWrite(s);
    } else if (CUSBPortListener* listener = slot.listener.load()) {
      listener->OnIOError(USBResult{USBResultCode::NoMatchingOverlapped, 0});
    }
  }
  slot.EndWorkerUse();
}

void CUSBMan::DrainInterruptReports(int s) {
  if (s < 0 || s >= m_slotCount)
    return;
  USBPortSlot& slot = Slot(s);
  if (slot.BeginWorkerUse()) {
    CUSBPortListener* listener = slot.listener.load();
    std::array<std::uint8_t, InterruptReportSize> report{};
    for (;;) {
      std::size_t returned = 0;
      const bool ok = Platform::DeviceIoControl(slot.handle, IOCTL_READ_INTERRUPT, nullptr, 0, report.data(),
                                                report.size(), &returned);
      const USBResult result{ok ? USBResultCode::Success : USBResultCode::InterruptReadFailed,
                             ok ? 0 : Platform::GetLastError()};
      if (slot.closing.load())
        break; // the port is going away: nothing more for its owner
      if (!ok) {
        if (listener)
          listener->OnInterruptData(result, nullptr, 0);
        if (result.systemError == Platform::Error::DeviceGone)
          NoteConnectionEnded(slot);
        break;
      }
      if (returned == 0)
        break;
      if (listener)
        listener->OnInterruptData(result, report.data(), returned);
    }
  }
  slot.EndWorkerUse();
}

} // namespace Ostra::USB
