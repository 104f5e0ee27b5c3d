/*
 * Builds completion queues from an epoll set and an eventfd, both held by a shared QueueCore
 * behind the handle. Binding a device connection adds its socket to the set; a thread in Wait then
 * reads the replies itself and takes finished packets from the core's ready list, where posted
 * packets land too.
 */
#include "platform/CompletionQueue.h"
#include "platform/libusb/LibUsbDevice.h"
#include "platform/linux/DeviceConnection.h"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

CompletionQueueHandle CreateCompletionQueue() {
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    SetLastError(errno);
    return InvalidCompletionQueue;
  }
  // Non-blocking, because several waiters may see one wake-up and only the first read finds a
  // count.
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    SetLastError(errno);
    close(epollFd);
    return InvalidCompletionQueue;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0; // the wake-up; bound devices count from 1
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) != 0) {
    SetLastError(errno);
    close(wakeFd);
    close(epollFd);
    return InvalidCompletionQueue;
  }
  return new CompletionQueueObject{std::make_shared<Linux::QueueCore>(epollFd, wakeFd)};
}

bool CloseCompletionQueue(CompletionQueueHandle queue) {
  if (!queue) {
    SetLastError(Error::InvalidParameter);
    return false;
  }
  // DetachAll releases the core's lock before DetachQueue takes a connection's; a completing
  // connection locks in the opposite order, so nesting them here could deadlock.
  for (auto& connection : queue->core->DetachAll())
    connection->DetachQueue(queue->core.get());
  delete queue;
  return true;
}

bool BindToCompletionQueue(CompletionQueueHandle queue, DeviceHandle device, std::uintptr_t key) {
  if (!queue || !device) {
    SetLastError(Error::InvalidParameter);
    return false;
  }
  ErrorCode error = 0;
  if (device->usb) {
    if (!device->usb->Bind(queue->core, key, error)) {
      SetLastError(error);
      return false;
    }
    return true;
  }
  if (!device->connection->Bind(device->connection, queue->core, key, error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool WaitForCompletion(CompletionQueueHandle queue, CompletionPacket& packet, std::uint32_t timeoutMs) {
  if (!queue) {
    packet = CompletionPacket{};
    SetLastError(Error::InvalidParameter);
    return false;
  }
  // False with a filled packet means that request failed; a timeout leaves the packet empty.
  return queue->core->Wait(packet, timeoutMs);
}

bool PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) {
  if (!queue) {
    SetLastError(Error::InvalidParameter);
    return false;
  }
  // Error 0 makes Wait return true for this packet.
  queue->core->Push(packet, 0);
  return true;
}

} // namespace Platform
