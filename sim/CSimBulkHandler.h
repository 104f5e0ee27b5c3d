#pragma once
// The instrument behind a simulated device: it receives the host's bulk transfers.

#include <cstddef>
#include <cstdint>

namespace Sim {

class CSimUSBDevice;

class CSimBulkHandler {
public:
  virtual ~CSimBulkHandler() = default;

  // Device thread. One BULK_OUT transfer from the host, valid during the call. Returns the
  // status of the reply: 0 takes the whole transfer, an errno refuses it (EPIPE stalls). The
  // handler answers by queueing transfers with CSimUSBDevice::QueueBulkIn.
  virtual std::int32_t OnBulkOut(CSimUSBDevice& device, const std::uint8_t* data, std::size_t length) = 0;

  // Device thread. A host connection was accepted / has ended.
  virtual void OnHostConnected(CSimUSBDevice&) {}
  virtual void OnHostDisconnected(CSimUSBDevice&) {}
};

} // namespace Sim
