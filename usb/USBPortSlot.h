#pragma once
// One slot of the manager's slot table: the device attached to it and, while its port is open,
// the open handle with its one outstanding read and its current write.
//
// No lock guards a slot's fields. Fields are written on the GUI thread; the worker threads read the
// port's fields only between BeginWorkerUse and EndWorkerUse, and only while the port is open and
// not closing. ClosePort sets `closing` and then waits until no worker is inside, so that nothing a
// worker may touch (handle, read buffer, listener) changes or goes away under it. The GUI thread
// waits for a worker's hand-over asleep on a condition, which the worker signals.

#include "platform/DeviceFile.h"
#include "usb/CUSBDeviceInfo.h"
#include "usb/CUSBPortListener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Ostra::USB {

struct USBPortSlot {
    // GUI thread only.
    std::string devicePath;                    // empty: the slot is free
    std::int8_t completionKey = 0;             // the slot's own number
    std::unique_ptr<CUSBDeviceInfo> deviceInfo;
    bool hasEvents = false;                    // the device announces interrupt reports
    // The last opening of the port failed: the next device-change pass takes the device down and
    // offers it again as an arrival, so that its owner tries once more.
    bool openFailed = false;

    // Written on the GUI thread while no worker may read them (see above).
    Platform::DeviceHandle handle = Platform::InvalidDevice;
    std::unique_ptr<std::uint8_t[]> readBuffer; // allocated when reading starts
    std::atomic<CUSBPortListener*> listener{nullptr}; // kept after closing

    // Each structure carries one operation at a time; the platform synchronises its outcome.
    Platform::Overlapped readOverlapped;
    Platform::Overlapped writeOverlapped;
    std::uint8_t* readTarget = nullptr;        // the outstanding read's buffer (the read buffer)
    std::uintptr_t writeContext = 0;           // set before the write starts, read at its end

    // Handed over between the GUI thread and the worker threads.
    std::atomic<bool> isOpen{false};
    std::atomic<bool> readPending{false};
    std::atomic<bool> writePending{false};
    std::atomic<bool> closing{false};
    // Set by a worker thread that found the device gone from under the open port (its connection
    // ended); the next device-change pass takes it down, whatever the listing shows.
    std::atomic<bool> connectionEnded{false};
    // Bumped by every OpenPort and carried in the completion key and the read-restart message,
    // so that what an earlier opening left queued is recognised and dropped.
    std::atomic<std::uint64_t> generation{0};
    // Workers currently using the port's fields.
    std::atomic<int> workers{0};

    // Worker threads. True when the worker may use the port; EndWorkerUse follows either way.
    bool BeginWorkerUse()
    {
        workers.fetch_add(1);
        return !closing.load() && isOpen.load();
    }
    void EndWorkerUse()
    {
        if (workers.fetch_sub(1) == 1)
            SignalHandOver();
    }

    // Worker threads, after changing a flag the GUI thread may be waiting on. Taking the lock
    // first means a waiter that has just found the flag unchanged is already asleep.
    void SignalHandOver()
    {
        { std::lock_guard<std::mutex> lock(handOverLock); }
        handedOver.notify_all();
    }
    // GUI thread. False when the deadline came first.
    template <class Done>
    bool WaitForHandOver(std::chrono::steady_clock::time_point deadline, Done done)
    {
        std::unique_lock<std::mutex> lock(handOverLock);
        return handedOver.wait_until(lock, deadline, done);
    }
    template <class Done>
    void WaitForHandOver(Done done)
    {
        std::unique_lock<std::mutex> lock(handOverLock);
        handedOver.wait(lock, done);
    }

private:
    std::mutex handOverLock;
    std::condition_variable handedOver;
};

} // namespace Ostra::USB
