#pragma once
// The USB manager, the one object of the USB library: the slot table with the ports' overlapped
// I/O, the known-device list, a completion queue shared by all ports with IOCompletionThread
// waiting on it, one event per slot with EventListenerThread waiting on them, and the hidden
// window that runs device-change passes and read restarts on the GUI thread.
//
// Threads: everything public is called on the GUI thread, except DispatchCompletion and
// DrainInterruptReports, which the worker threads call. The GUI thread is the thread that created
// the manager and calls DispatchMessages.
//
// Driving the hidden window: its messages (device changes, read restarts) wait in a queue until
// the GUI thread calls DispatchMessages. The program installs a wake handler that asks the
// toolkit to call DispatchMessages soon; a test calls WaitForMessage and DispatchMessages itself.

#include "platform/CompletionQueue.h"
#include "platform/DeviceInterfaces.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "usb/CUSBDeviceList.h"
#include "usb/CUSBManListener.h"
#include "usb/CUSBPortListener.h"
#include "usb/USBPortSlot.h"
#include "usb/USBResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Ostra::USB {

// The hidden window's message that re-issues a port's read on the GUI thread: wParam = slot,
// lParam = the generation of the opening that asked for it.
constexpr std::uint32_t WM_USB_READ_NEXT = Platform::MessageUser + 1;

class CUSBMan {
public:
  // The most slots one wait for events can serve (the stop event takes one place).
  static constexpr int MaxSlots = static_cast<int>(Platform::MaxWaitEvents) - 1;
  // How many waiting interrupt reports opening a port discards at most.
  static constexpr int MaxDiscardedReports = 1024;
  // How long WriteAsync (and WriteSync) wait for the port's previous asynchronous write.
  static constexpr std::uint32_t DefaultWriteWaitMs = 5000;

  // GUI thread. Creates the slots, the hidden window, the events, the completion queue and the
  // two worker threads. Devices are not listed yet: the owner calls BuildDeviceList. Raises
  // XUSBException {CompletionPortFailed, error} when the completion queue cannot be made;
  // std::invalid_argument
  // for a slot count outside 1..MaxSlots. The listener is not owned and may be null.
  CUSBMan(CUSBManListener* listener, int slotCount);
  // GUI thread. Closes ports still open, ends both worker threads and releases everything.
  virtual ~CUSBMan();
  CUSBMan(const CUSBMan&) = delete;
  CUSBMan& operator=(const CUSBMan&) = delete;

  // ---- the hidden window -------------------------------------------------------------------
  // GUI thread. wake runs on any thread whenever a message arrives in an empty queue and must
  // only arrange for DispatchMessages to be called on the GUI thread. Called at once when
  // messages are already waiting.
  void SetWakeHandler(std::function<void()> wake);
  // GUI thread. Runs the queued messages, one at a time, in order; returns how many ran.
  std::size_t DispatchMessages();
  // GUI thread (tests). True when a message is queued, waiting up to timeoutMs for one.
  bool WaitForMessage(std::uint32_t timeoutMs);

  // ---- the device list ---------------------------------------------------------------------
  // GUI thread. Brings the slot table in step with the devices present: removals, then
  // arrivals, per interface class, from one listing of each class. A device counts as removed
  // when it is no longer listed, when another file has taken its path, when its port's
  // connection ended, or when its port could not be opened. A device gets a slot only once it
  // has been identified; one that could not be (not opened, or not answering in time) or that
  // found no free slot stays known without a slot and is tried again by the next pass. False
  // when a class could not be listed (the pass stops there) or adding a device raised.
  bool BuildDeviceList();

  // ---- ports -------------------------------------------------------------------------------
  // Opens slot s's device for overlapped I/O with listener as its owner, discards up to
  // MaxDiscardedReports waiting interrupt reports and registers the slot's event (devices
  // with events), and with startReading issues the first read. Raises {DeviceNotSupported, 0}
  // for a device whose identification gave no usable maximum packet size (it cannot carry the
  // packet link), {OpenFailed, error}, {AlreadyOpened, 0}, {InterruptReadFailed, error},
  // {RegisterEventFailed, error}, {CompletionPortFailed, error}, or {ReadFailed, error} when the
  // first read cannot start. A failed opening leaves nothing open, and the next device-change
  // pass reports the device as removed and, if still present, as arrived again, so that its
  // owner tries once more. Not on a port that is open.
  void OpenPort(int s, CUSBPortListener* listener, bool startReading);
  // Cancels what is outstanding, withdraws the event and closes the handle. Completions that
  // arrive afterwards reach no listener; once it returns no worker thread calls the listener
  // for this opening any more. Raises {UnregisterEventFailed, error} when the event cannot be withdrawn (the slot
  // is emptied and its handle closed all the same). Nothing to do for a port that is not open.
  void ClosePort(int s);
  // Forgets the slot's device: erases it from the known-device list, closes the port, empties
  // the slot. Raises what ClosePort raises. Nothing to do for a free slot.
  void RemovePort(int s);
  // Issues the port's one bulk read into buffer. Raises {ReadAlreadyPending, 0} while a read is
  // outstanding (which is left alone) and {ReadFailed, error} when the read cannot start.
  bool ReadAsync(int s, std::uint8_t* buffer, std::size_t length);
  // Re-issues the port's read into its read buffer, if the port is open and not closing.
  // Raises what ReadAsync raises.
  void RestartRead(int s);
  // Starts one bulk write; its end comes to OnWriteDone with context. data must stay valid
  // until then. Waits first, at most the write wait limit, until the port's previous
  // asynchronous write has been handled; raises {WriteFailed, Timeout} if it has not,
  // {WriteFailed, error} when the write cannot start.
  void WriteAsync(int s, const std::uint8_t* data, std::size_t length, std::uintptr_t context);
  // Writes and waits for the write; returns the bytes written. No OnWriteDone follows. Waits
  // like WriteAsync for an asynchronous write still outstanding. Raises {WriteFailed, error}.
  std::size_t WriteSync(int s, const std::uint8_t* data, std::size_t length);

  bool IsPortOpen(int s) const;
  // GUI thread. True when the last device-change pass found a device it could not open: held by
  // another program ({AlreadyOpened, 0}), or one the system does not let this user open
  // ({OpenFailed, NoPermission}); GetRefusal says which.
  bool IsDeviceHeld() const { return m_refused; }
  const USBResult& GetRefusal() const { return m_refusal; }
  bool HasDevice(int s) const;
  // The slot's record; null while the slot is free or s is no slot.
  const CUSBDeviceInfo* GetDeviceInfo(int s) const;
  // The slot's device path; empty while the slot is free or s is no slot.
  std::string GetDevicePath(int s) const;
  int GetPortCount() const { return m_slotCount; }
  // Diagnostics and tests: a bulk read / an asynchronous write is outstanding.
  bool IsReadPending(int s) const;
  bool IsWritePending(int s) const;
  const CUSBDeviceList& GetDeviceList() const { return m_deviceList; }

  // GUI thread. The longest WriteAsync waits for the previous write (tests shorten it).
  void SetWriteWaitLimit(std::uint32_t milliseconds) { m_writeWaitMs = milliseconds; }

  // ---- worker threads ----------------------------------------------------------------------
  // IOCompletionThread: one dequeued completion. key names the slot (low 8 bits) and the
  // opening; an overlapped that is neither the port's read nor its write gives OnIOError
  // {NoMatchingOverlapped, 0}. Nothing reaches a listener for a port that is closed or closing.
  void DispatchCompletion(std::uintptr_t key, Platform::Overlapped* overlapped);
  // EventListenerThread: fetches slot s's waiting interrupt reports until none is left.
  void DrainInterruptReports(int s);

protected:
  // Lists the present interfaces of a class for BuildDeviceList; null and the last error on
  // failure. Tests replace it to make a listing fail.
  virtual std::unique_ptr<Platform::DeviceInterfaceList> ListDeviceInterfaces(const Platform::Guid& interfaceClass);

private:
  void Init();
  void Shutdown();
  void WindowProcedure(const Platform::WindowMessage& message);
  void EventListenerThread();
  void IOCompletionThread();

  USBPortSlot& Slot(int s);
  const USBPortSlot* FindSlot(int s) const;
  void CompleteRead(int s);
  void CompleteWrite(int s);
  void WaitForWorkers(USBPortSlot& slot);
  void ReleaseReadBuffer(USBPortSlot& slot);
  void WaitForWriteHandled(USBPortSlot& slot);
  void ReleaseFailedOpening(USBPortSlot& slot, bool eventRegistered);
  void EmptySlot(USBPortSlot& slot);
  void HandleRemovals(const USBInterfaceClass& row, const Platform::DeviceInterfaceList& list);
  bool HandleArrivals(const USBInterfaceClass& row, const Platform::DeviceInterfaceList& list);
  int FindSlotOf(const std::string& path) const; // -1 when no slot holds the path
  int FindFreeSlot() const;                      // the lowest free slot, or -1
  void NoteConnectionEnded(USBPortSlot& slot);

  CUSBManListener* m_listener;
  CUSBDeviceList m_deviceList;
  Platform::CompletionQueueHandle m_completionQueue = Platform::InvalidCompletionQueue;
  std::vector<std::unique_ptr<USBPortSlot>> m_slots;
  int m_slotCount;
  std::uint32_t m_writeWaitMs = DefaultWriteWaitMs;
  bool m_refused = false; // this pass found a device it may not open, for m_refusal's reason
  USBResult m_refusal;
  bool m_slotWanted = false; // this pass left a listed device without a slot: none was free

  Platform::EventHandle m_stopEvent = Platform::InvalidEvent;
  std::vector<Platform::EventHandle> m_slotEvents;
  std::unique_ptr<Platform::MessageWindow> m_window;
  std::thread m_eventListenerThread;
  std::thread m_completionThread;
};

} // namespace Ostra::USB
