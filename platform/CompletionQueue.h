#pragma once
// The completion queue: where the overlapped operations of bound device handles report their end
// (an I/O completion port on Windows).

#include "platform/DeviceFile.h"

#include <cstddef>
#include <cstdint>

namespace Platform {

struct CompletionQueueObject;
using CompletionQueueHandle = CompletionQueueObject*;
constexpr CompletionQueueHandle InvalidCompletionQueue = nullptr;

struct CompletionPacket {
  std::uintptr_t key = 0;           // the key the handle was bound with
  Overlapped* overlapped = nullptr; // the operation that ended; null for a posted packet
  std::size_t transferred = 0;      // bytes moved
};

// Any thread. InvalidCompletionQueue and the last error on failure.
CompletionQueueHandle CreateCompletionQueue();

// Any thread, once no thread waits on the queue any more. Bound handles stay open.
bool CloseCompletionQueue(CompletionQueueHandle queue);

// Any thread. From now on the handle's overlapped operations complete onto this queue with this
// key. A handle is bound once, to one queue.
bool BindToCompletionQueue(CompletionQueueHandle queue, DeviceHandle device, std::uintptr_t key);

// Any thread (the USB library's completion thread). Waits for the next completion.
// - true: an operation succeeded (packet filled), or a packet posted with PostCompletion arrived;
// - false with packet.overlapped set: an operation ended with the error now in the last error;
// - false with packet.overlapped null: nothing arrived within timeoutMs (Error::Timeout), or the
//   queue is invalid.
// The waiting thread itself receives from the bound devices, so a completion reaches its caller
// without a hand-over to another thread.
bool WaitForCompletion(CompletionQueueHandle queue, CompletionPacket& packet, std::uint32_t timeoutMs);

// Any thread. Queues a packet of the caller's own (for example to wake the waiting thread).
bool PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet);

} // namespace Platform
