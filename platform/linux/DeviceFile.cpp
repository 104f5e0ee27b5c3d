#include "platform/DeviceFile.h"
#include "platform/libusb/LibUsbDevice.h"
#include "platform/linux/DeviceConnection.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

namespace VB = VirtualBus;

Overlapped::Overlapped() : m_state(std::make_unique<State>()) { m_state->owner = this; }

Overlapped::~Overlapped() = default;

void Overlapped::Reset(bool postToQueue) {
  m_state->started = false;
  m_state->postToQueue = postToQueue;
  m_state->error = 0;
  m_state->transferred = 0;
}

bool Overlapped::IsPending() const { return m_state->pending.load(std::memory_order_acquire); }

namespace {

bool Fail(ErrorCode error) {
  SetLastError(error);
  return false;
}

// A libusb device whose closing timed out: libusb still owns a transfer of it, so it stays (and
// its handle open) rather than be freed under that transfer; its closing is finished at a later
// opening or closing once the transfer has ended.
void KeepUntilClosed(std::shared_ptr<LibUsb::Device> device) {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<LibUsb::Device>> kept;
  std::vector<std::shared_ptr<LibUsb::Device>> finished;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = kept.begin(); it != kept.end();) {
    if ((*it)->FinishClose()) {
      finished.push_back(std::move(*it));
      it = kept.erase(it);
    } else {
      ++it;
    }
  }
  if (device)
    kept.push_back(std::move(device));
}

// Runs a request to its end: with an Overlapped it is left outstanding (IoPending), without one
// the calling thread waits for the reply.
// A bulk transfer on an interface opened through libusb: outstanding, or waited for.
bool RunBulk(LibUsb::Device& usb, bool in, void* buffer, std::size_t length, Overlapped* overlapped,
             std::size_t* transferred) {
  ErrorCode error = 0;
  if (overlapped) {
    Overlapped::State& state = overlapped->GetState();
    if (state.pending.load(std::memory_order_acquire))
      return Fail(Error::InvalidParameter);
    if (!usb.Start(in, buffer, length, state, error))
      return Fail(error);
    return Fail(Error::IoPending);
  }
  Overlapped::State state;
  state.postToQueue = false;
  if (!usb.Start(in, buffer, length, state, error))
    return Fail(error);
  usb.Wait(state);
  if (transferred)
    *transferred = state.transferred;
  return state.error == 0 || Fail(state.error);
}

bool Run(DeviceHandle device, const Linux::Connection::Request& request, Overlapped* overlapped,
         std::size_t* transferred) {
  if (!device)
    return Fail(Error::InvalidParameter);
  Linux::Connection& connection = *device->connection;
  ErrorCode error = 0;
  if (overlapped) {
    Overlapped::State& state = overlapped->GetState();
    if (state.pending.load(std::memory_order_acquire))
      return Fail(Error::InvalidParameter);
    if (!connection.Start(request, state, error))
      return Fail(error);
    return Fail(Error::IoPending);
  }
  Overlapped::State state;
  state.postToQueue = false;
  std::uint32_t tag = 0;
  if (!connection.Start(request, state, error, &tag))
    return Fail(error);
  if (request.op == VB::OpIoctl) {
    // A control request that the device leaves unanswered must not hold its caller for ever.
    const Linux::Connection::Deadline deadline =
        std::chrono::steady_clock::now() + Linux::Connection::ControlReplyTimeout;
    if (!connection.Wait(state, &deadline)) {
      connection.Abandon(tag, Error::Timeout);
      connection.Wait(state); // done at once: abandoned, or answered just in time
    }
  } else {
    connection.Wait(state);
  }
  if (transferred)
    *transferred = state.transferred;
  if (state.error != 0)
    return Fail(state.error);
  return true;
}

std::vector<std::uint8_t> U32Fields(std::uint32_t first) {
  std::vector<std::uint8_t> fields;
  VB::PutU32(fields, first);
  return fields;
}

} // namespace

DeviceHandle OpenDevice(const std::string& path, OpenMode mode) {
  ErrorCode error = 0;
  if (LibUsb::IsUsbPath(path)) {
    KeepUntilClosed(nullptr);
    // Only a port (overlapped) keeps the interrupt pipe read; an identification has no use for it.
    auto usb = LibUsb::Device::Open(path, mode == OpenMode::Overlapped, error);
    if (!usb) {
      SetLastError(error);
      return InvalidDevice;
    }
    return new DeviceFile{nullptr, std::move(usb)};
  }
  // Every connection of the bus can carry overlapped operations; the mode only matters to
  // platforms whose files must be opened for them.
  auto connection = Linux::Connection::Open(path, error);
  if (!connection) {
    SetLastError(error);
    return InvalidDevice;
  }
  return new DeviceFile{std::move(connection), nullptr};
}

bool CloseDevice(DeviceHandle device) {
  if (!device)
    return Fail(Error::InvalidParameter);
  if (device->usb) {
    ErrorCode error = 0;
    KeepUntilClosed(nullptr);
    if (!device->usb->Close(error)) {
      KeepUntilClosed(std::move(device->usb));
      delete device;
      return Fail(error);
    }
  } else {
    device->connection->Close();
  }
  delete device;
  return true;
}

bool DeviceIoControl(DeviceHandle device, std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                     std::size_t outputCapacity, std::size_t* returned) {
  if (returned)
    *returned = 0;
  if ((inputLength && !input) || (outputCapacity && !output) || !device)
    return Fail(Error::InvalidParameter);
  if (device->usb) {
    std::size_t count = 0;
    ErrorCode error = 0;
    const bool ok = device->usb->Ioctl(code, input, inputLength, output, outputCapacity, &count, error);
    if (returned)
      *returned = count;
    return ok || Fail(error);
  }
  Linux::Connection::Request request{VB::OpIoctl, U32Fields(code), input, inputLength, output, outputCapacity};
  VB::PutU32(request.fields, static_cast<std::uint32_t>(outputCapacity));
  return Run(device, request, nullptr, returned);
}

bool ReadDevice(DeviceHandle device, void* buffer, std::size_t capacity, Overlapped* overlapped,
                std::size_t* transferred) {
  if (transferred)
    *transferred = 0;
  if (!buffer || capacity == 0 || capacity > 0xFFFFFFFFu || !device)
    return Fail(Error::InvalidParameter);
  if (device->usb)
    return RunBulk(*device->usb, true, buffer, capacity, overlapped, transferred);
  Linux::Connection::Request request{VB::OpBulkIn, U32Fields(static_cast<std::uint32_t>(capacity)), nullptr, 0, buffer,
                                     capacity};
  return Run(device, request, overlapped, transferred);
}

bool WriteDevice(DeviceHandle device, const void* data, std::size_t length, Overlapped* overlapped,
                 std::size_t* transferred) {
  if (transferred)
    *transferred = 0;
  if (!data || length == 0 || !device)
    return Fail(Error::InvalidParameter);
  if (device->usb)
    return RunBulk(*device->usb, false, const_cast<void*>(data), length, overlapped, transferred);
  Linux::Connection::Request request{VB::OpBulkOut, {}, data, length, nullptr, 0};
  return Run(device, request, overlapped, transferred);
}

bool GetOverlappedResult(DeviceHandle device, Overlapped* overlapped, std::size_t* transferred, bool wait) {
  if (transferred)
    *transferred = 0;
  if (!device || !overlapped || !overlapped->GetState().started)
    return Fail(Error::InvalidParameter);
  Overlapped::State& state = overlapped->GetState();
  if (state.pending.load(std::memory_order_acquire)) {
    if (!wait)
      return Fail(Error::IoIncomplete);
    if (device->usb)
      device->usb->Wait(state);
    else
      device->connection->Wait(state);
  }
  if (transferred)
    *transferred = state.transferred;
  if (state.error != 0)
    return Fail(state.error);
  return true;
}

bool CancelIo(DeviceHandle device) {
  if (!device)
    return Fail(Error::InvalidParameter);
  if (device->usb) {
    ErrorCode error = 0;
    if (!device->usb->CancelAll(error))
      return Fail(error);
  } else
    device->connection->CancelAll();
  return true;
}

bool RegisterDeviceEvent(DeviceHandle device, std::uint32_t registerCode, EventHandle event) {
  if (!device || !event)
    return Fail(Error::InvalidParameter);
  if (device->usb) {
    device->usb->SetInterruptEvent(event);
    return true;
  }
  // The device only learns that an event exists; the host keeps the event and sets it for
  // every INTERRUPT. It is in place before the request goes out, so that an announcement that
  // follows the reply at once is not lost.
  EventHandle previous = device->connection->GetInterruptEvent();
  device->connection->SetInterruptEvent(event);
  const auto token = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event));
  if (!DeviceIoControl(device, registerCode, &token, sizeof token, nullptr, 0, nullptr)) {
    ErrorCode error = GetLastError();
    device->connection->SetInterruptEvent(previous);
    return Fail(error);
  }
  return true;
}

bool UnregisterDeviceEvent(DeviceHandle device, std::uint32_t unregisterCode, EventHandle event) {
  if (!device || !event)
    return Fail(Error::InvalidParameter);
  if (device->usb) {
    device->usb->SetInterruptEvent(InvalidEvent);
    return true;
  }
  const auto token = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event));
  if (!DeviceIoControl(device, unregisterCode, &token, sizeof token, nullptr, 0, nullptr))
    return false;
  device->connection->SetInterruptEvent(InvalidEvent);
  return true;
}

} // namespace Platform
