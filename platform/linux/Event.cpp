#include "platform/Event.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

// An event is an eventfd whose counter is non-zero while the event is set, so that a wait for
// several events is one poll() and an auto-reset event is taken by exactly one waiter (the one
// whose read() empties the counter).
struct EventObject {
  int fd;
  bool manualReset;
};

namespace {

bool Signal(int fd) {
  std::uint64_t one = 1;
  return write(fd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

// True when this caller emptied the counter.
bool Take(int fd) {
  std::uint64_t value = 0;
  return read(fd, &value, sizeof value) == sizeof value;
}

} // namespace

EventHandle CreateEvent(bool manualReset, bool initiallySet) {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    SetLastError(errno);
    return InvalidEvent;
  }
  auto* event = new EventObject{fd, manualReset};
  if (initiallySet)
    Signal(fd);
  return event;
}

bool SetEvent(EventHandle event) {
  if (!event) {
    SetLastError(Error::InvalidParameter);
    return false;
  }
  if (!Signal(event->fd)) {
    SetLastError(errno);
    return false;
  }
  return true;
}

bool ResetEvent(EventHandle event) {
  if (!event) {
    SetLastError(Error::InvalidParameter);
    return false;
  }
  Take(event->fd);
  return true;
}

int EventDescriptor(EventHandle event) {
  if (!event) {
    SetLastError(Error::InvalidParameter);
    return -1;
  }
  return event->fd;
}

bool CloseEvent(EventHandle event) {
  if (!event) {
    SetLastError(Error::InvalidParameter);
    return false;
  }
  close(event->fd);
  delete event;
  return true;
}

std::uint32_t WaitForAnyEvent(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs) {
  if (!events || count == 0 || count > MaxWaitEvents) {
    SetLastError(Error::InvalidParameter);
    return WaitFailed;
  }
  std::vector<pollfd> fds(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!events[i]) {
      SetLastError(Error::InvalidParameter);
      return WaitFailed;
    }
    fds[i] = pollfd{events[i]->fd, POLLIN, 0};
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs != WaitForever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int ready = poll(fds.data(), fds.size(), wait);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      SetLastError(errno);
      return WaitFailed;
    }
    if (ready == 0)
      return WaitTimedOut;
    for (std::size_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & POLLIN))
        continue;
      // A manual-reset event stays set for every waiter; an auto-reset one belongs to the
      // waiter that takes it, and another waiter may have been quicker.
      if (events[i]->manualReset || Take(events[i]->fd))
        return static_cast<std::uint32_t>(i);
    }
  }
}

} // namespace Platform
