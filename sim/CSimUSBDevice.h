#pragma once
// The device end of the virtual USB bus: one simulated device that plugs into a class folder
// under a name, accepts one host connection at a time, answers the identification requests from
// its SimDeviceIdentity, queues interrupt reports and hands bulk transfers to a CSimBulkHandler.
// Each plugged device runs one thread of its own.

#include "platform/Guid.h"
#include "sim/CSimBulkHandler.h"
#include "sim/SimDeviceIdentity.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sim {

// A request the device received, for tests that check what the host asked.
struct SimRequestRecord {
    std::uint32_t ioctlCode = 0;
    std::vector<std::uint8_t> input;  // for a control transfer: the 8-byte setup packet
};

class CSimUSBDevice {
public:
    // Any thread. The device is not yet plugged in.
    CSimUSBDevice(const Platform::Guid& interfaceClass, std::string name,
                  SimDeviceIdentity identity = SimDeviceIdentity());
    ~CSimUSBDevice(); // unplugs
    CSimUSBDevice(const CSimUSBDevice&) = delete;
    CSimUSBDevice& operator=(const CSimUSBDevice&) = delete;

    // Any thread; the handler is not owned and must outlive the device's thread.
    void SetBulkHandler(CSimBulkHandler* handler);
    void SetIdentity(const SimDeviceIdentity& identity);
    SimDeviceIdentity GetIdentity() const;

    // Any thread. Replaces the answer to an IOCTL code, or to the control transfers with this
    // request type, request and value, until ClearReplies.
    void SetIoctlReply(std::uint32_t code, SimReply reply);
    void SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                         SimReply reply);
    void ClearReplies();

    // Any thread but the device's own. Plugs in under the class folder (made if missing): the
    // socket is bound under a hidden name and renamed into place once it accepts connections.
    // False and errno on failure.
    bool Plug();
    // Any thread. Removes the socket file, then ends the connections. From the device's own thread
    // (a handler) the connections end once the handler returns.
    void Unplug();
    bool IsPlugged() const;
    std::string GetPath() const;
    bool IsHostConnected() const;

    // Any thread. One transfer for the host's next BULK_IN.
    void QueueBulkIn(std::vector<std::uint8_t> transfer);
    // Any thread. Drops every transfer still queued for the host (it has gone, or the device
    // restarts and has forgotten what it meant to say).
    void ClearBulkIn();
    // Any thread. One 16-byte interrupt report; announced if the host registered an event.
    void QueueInterruptReport(const std::array<std::uint8_t, 16>& report);
    // Any thread. Sends a datagram exactly as given (tests of what the host does with it).
    void SendRaw(std::vector<std::uint8_t> datagram);

    // Any thread. Every IOCTL received since plugging in (or ClearRequestLog), in order.
    std::vector<SimRequestRecord> GetRequestLog() const;
    void ClearRequestLog();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Sim
