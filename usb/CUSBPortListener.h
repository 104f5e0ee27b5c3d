#pragma once
// The owner of an open port: told of every transfer's end, of interrupt reports and of the
// device leaving. Implemented by the port bridge, which only copies and posts; nothing here may
// block or call back into the manager.

#include "usb/USBResult.h"

#include <cstddef>
#include <cstdint>

namespace Ostra::USB {

class CUSBPortListener {
public:
    virtual ~CUSBPortListener() = default;

    // EventListenerThread. One report ({0, 0}, 16 bytes) or a failed fetch (code 9, no data,
    // length 0). The data is valid only during the call.
    virtual void OnInterruptData(const USBResult& result, const std::uint8_t* data,
                                 std::size_t length) = 0;

    // IOCompletionThread: a bulk read ended, {0, 0} with the bytes of one transfer, or code 7.
    // GUI thread: re-issuing the read failed (code 5 or 7, no data). The data is the port's read
    // buffer, valid only during the call: the next read reuses it.
    virtual void OnReadDone(const USBResult& result, const std::uint8_t* data, std::size_t length) = 0;

    // IOCompletionThread. An asynchronous write ended: bytes written and the write's context, or
    // code 8. The caller's data may be released from this call on.
    virtual void OnWriteDone(const USBResult& result, std::size_t length, std::uintptr_t context) = 0;

    // IOCompletionThread. A failure outside a transfer's own result: code 14 (the next read could
    // not be scheduled) or 11 (a completion the port does not know).
    virtual void OnIOError(const USBResult& result) = 0;

    // GUI thread. The device was unplugged; the port is taken down right after this call.
    virtual void OnDeviceGone() = 0;
};

} // namespace Ostra::USB
