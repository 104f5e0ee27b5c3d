/*
 * Serves one interface of the maker's USB device through libusb: it answers the driver's I/O
 * controls and runs overlapped bulk transfers. Open claims the interface, starts the retry thread
 * and, for overlapped use, submits an interrupt transfer whose reports queue up for ReadReport.
 * Start submits a bulk transfer; its callback passes it to Finish, which publishes the result, or
 * to the retry thread, which tries again after a pause. Callers, libusb's event thread and the
 * retry thread share the transfer lists and flags under m_mutex. Close cancels, joins the retry
 * thread and, once no transfer is left, gives the handle back.
 */
#include "platform/libusb/LibUsbDevice.h"
#include "platform/DriverRequests.h"
#include "platform/linux/QueueCore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <libusb.h>

namespace Platform::LibUsb {

namespace {

// A transfer reaches its callback on libusb's thread by way of the kernel, which hands its address
// back: an order ThreadSanitizer cannot see. Each submission publishes what was written into the
// transfer with a release here, and each callback acquires it before it reads the transfer.
std::atomic<std::uint64_t> g_submissions{0};
void PublishTransfer() { g_submissions.fetch_add(1, std::memory_order_release); }
void AcquireTransfer() { (void)g_submissions.load(std::memory_order_acquire); }
constexpr unsigned NoTimeout = 0;

// Turns the return code of a direct libusb call into the platform's error number. Busy becomes
// AccessDenied (another holder has the interface), while libusb's own access error becomes
// NoPermission (the user may not open the device).
ErrorCode FromLibUsb(int code) {
  switch (code) {
  case LIBUSB_SUCCESS:
    return Error::None;
  case LIBUSB_ERROR_TIMEOUT:
    return Error::Timeout;
  case LIBUSB_ERROR_PIPE:
    return EPIPE; // a stall: the device refused the request
  case LIBUSB_ERROR_NO_DEVICE:
  case LIBUSB_ERROR_NOT_FOUND:
    return Error::DeviceGone;
  case LIBUSB_ERROR_BUSY:
    return Error::AccessDenied;
  case LIBUSB_ERROR_ACCESS:
    return Error::NoPermission;
  case LIBUSB_ERROR_OVERFLOW:
    return EMSGSIZE; // more came than the read had room for: as the virtual bus says it
  case LIBUSB_ERROR_INVALID_PARAM:
    return Error::InvalidParameter;
  case LIBUSB_ERROR_NO_MEM:
    return ENOMEM;
  case LIBUSB_ERROR_INTERRUPTED:
    return EINTR;
  case LIBUSB_ERROR_NOT_SUPPORTED:
    return ENOTSUP;
  default:
    return EIO;
  }
}

// The same for the status a finished transfer carries, which libusb numbers separately from its
// return codes: the two must not be mixed up.
ErrorCode FromStatus(int status) {
  switch (status) {
  case LIBUSB_TRANSFER_COMPLETED:
    return Error::None;
  case LIBUSB_TRANSFER_CANCELLED:
    return Error::OperationAborted;
  case LIBUSB_TRANSFER_NO_DEVICE:
    return Error::DeviceGone;
  case LIBUSB_TRANSFER_STALL:
    return EPIPE;
  case LIBUSB_TRANSFER_TIMED_OUT:
    return Error::Timeout;
  case LIBUSB_TRANSFER_OVERFLOW:
    return EMSGSIZE;
  default:
    return EIO;
  }
}

// Stores the error and returns false, so that a failing path is a single return statement.
bool Put(ErrorCode& error, ErrorCode value) {
  error = value;
  return false;
}

// "usb:" socket ":" interface number.
bool ParsePath(const std::string& path, std::string& socket, int& interfaceNumber) {
  // Splits at the last colon: "usb:1-4:2" gives socket "1-4" and interface 2. An empty socket or
  // an empty number is refused.
  if (!IsUsbPath(path))
    return false;
  const std::string rest = path.substr(std::strlen(PathPrefix));
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= rest.size())
    return false;
  socket = rest.substr(0, colon);
  const std::string number = rest.substr(colon + 1);
  // At most three digits keeps stoi from throwing on a huge number; what still exceeds a byte,
  // such as 256, is refused by the final comparison.
  if (number.size() > 3 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  interfaceNumber = std::stoi(number);
  return interfaceNumber <= 0xFF;
}

} // namespace

Device::Device(libusb_device_handle* handle, const InterfaceFacts& facts, std::uint8_t descriptorStrings[3])
    : m_handle(handle), m_facts(facts), m_manufacturerIndex(descriptorStrings[0]), m_productIndex(descriptorStrings[1]),
      m_serialIndex(descriptorStrings[2]) {}

Device::~Device() {
  ErrorCode ignored = 0;
  Close(ignored);
}

// Returns null with the error set on failure. May block the caller while it waits for access
// rights to a device that has just arrived.
std::shared_ptr<Device> Device::Open(const std::string& path, bool overlapped, ErrorCode& error) {
  std::string socket;
  int number = 0;
  const ContextUse use; // the device, once open, holds its own
  libusb_context* context = use.Get();
  if (!ParsePath(path, socket, number) || !context) {
    error = Error::DeviceGone;
    return nullptr;
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  InterfaceFacts facts;
  std::uint8_t strings[3] = {0, 0, 0};
  for (ssize_t i = 0; i < count && !found; ++i) {
    // Only what the listing would offer is opened, whatever path a caller makes up.
    if (SocketName(list[i]) != socket || !IsMakersDevice(list[i]))
      continue;
    for (const InterfaceFacts& candidate : MakerInterfaces(list[i])) {
      if (candidate.number != number || HeldByKernelDriver(socket, candidate.configuration, candidate.number))
        continue;
      // If the descriptor cannot be read the three indexes stay 0, which in USB means that there
      // is no such string.
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) == 0) {
        strings[0] = descriptor.iManufacturer;
        strings[1] = descriptor.iProduct;
        strings[2] = descriptor.iSerialNumber;
      }
      facts = candidate;
      found = list[i];
    }
  }
  libusb_device_handle* handle = nullptr;
  int result = found ? libusb_open(found, &handle) : LIBUSB_ERROR_NO_DEVICE;
  // Right after an arrival udev may not have granted this user the device yet.
  const auto arrival = found ? ArrivalOf(found) : std::nullopt;
  // Only a refusal for lack of rights is retried, and only until the grace time after the arrival
  // is over; any other result ends the loop at once.
  while (result == LIBUSB_ERROR_ACCESS && arrival &&
         std::chrono::steady_clock::now() < *arrival + std::chrono::milliseconds(ArrivalGraceMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(OpenRetryMs));
    result = libusb_open(found, &handle);
  }
  // Freed only after the open attempts: the list holds the reference that keeps the found device
  // valid until libusb_open has taken its own. A negative count means that no list was made.
  if (count >= 0)
    libusb_free_device_list(list, 1);
  if (result != LIBUSB_SUCCESS) {
    error = FromLibUsb(result);
    return nullptr;
  }
  // No kernel driver is detached: one that holds the interface makes the claim fail as busy.
  result = libusb_claim_interface(handle, facts.number);
  // Until the Device object exists nothing else owns the handle, so a failed claim has to close it
  // here.
  if (result != LIBUSB_SUCCESS) {
    libusb_close(handle);
    error = FromLibUsb(result);
    return nullptr;
  }
  std::shared_ptr<Device> device(new Device(handle, facts, strings));
  // Runs before the first interrupt transfer is submitted, because a failing one is handed to this
  // thread.
  device->StartRetries();
  if (overlapped && facts.interruptIn) {
    // Held across the submission, so that a callback that comes at once waits until m_interrupt
    // has its final value.
    std::lock_guard<std::mutex> lock(device->m_mutex);
    // Room for a whole packet of the endpoint: a larger report into less would overflow.
    device->m_interruptBuffer.resize(std::max<std::size_t>(facts.interruptMaxPacket, InterruptReportSize));
    device->m_interrupt = libusb_alloc_transfer(0);
    libusb_fill_interrupt_transfer(device->m_interrupt, handle, facts.interruptIn, device->m_interruptBuffer.data(),
                                   static_cast<int>(device->m_interruptBuffer.size()), &Device::OnInterruptDone,
                                   device.get(), NoTimeout);
    // Must come after the last write to the transfer and before the submission; the callback's
    // AcquireTransfer is the other half of the pair.
    PublishTransfer();
    if (libusb_submit_transfer(device->m_interrupt) != LIBUSB_SUCCESS) {
      // Without reports the bulk pipes still serve: the port opens, and reads none.
      libusb_free_transfer(device->m_interrupt);
      device->m_interrupt = nullptr;
    }
  }
  return device;
}

// ---- I/O controls ---------------------------------------------------------------------------

bool Device::Ioctl(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                   std::size_t outputCapacity, std::size_t* returned, ErrorCode& error) {
  *returned = 0;
  {
    // The lock covers just this check: a control transfer below may block, and callbacks need the
    // mutex meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
      return Put(error, Error::InvalidParameter);
  }
  // Answers the one-byte requests; an output without room for the byte is an invalid parameter.
  auto answerByte = [&](std::uint8_t value) {
    if (outputCapacity < 1)
      return Put(error, Error::InvalidParameter);
    *static_cast<std::uint8_t*>(output) = value;
    *returned = 1;
    return true;
  };
  switch (code) {
  case IoctlControlTransfer:
    return Control(static_cast<const std::uint8_t*>(input), inputLength, output, outputCapacity, returned, error);
  case IoctlManufacturerIndex:
    return answerByte(m_manufacturerIndex);
  case IoctlProductIndex:
    return answerByte(m_productIndex);
  case IoctlSerialIndex:
    return answerByte(m_serialIndex);
  case IoctlInterfaceIndex:
    return answerByte(m_facts.stringIndex);
  case IoctlInterfaceNumber: {
    if (outputCapacity < 2)
      return Put(error, Error::InvalidParameter);
    auto* bytes = static_cast<std::uint8_t*>(output);
    bytes[0] = m_facts.number;
    // An interface number fits in one byte, so the high byte of the little-endian word is 0:
    // interface 3 is answered as 03 00.
    bytes[1] = 0;
    *returned = 2;
    return true;
  }
  case IoctlIdentify: {
    // Who the device is, as the system already knows it: its device descriptor. Asked for and
    // never used, so it costs the device no request.
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(libusb_get_device(m_handle), &descriptor);
    // Laid out byte by byte because libusb gives the words in the host's byte order while the
    // answer is little-endian: a vendor id of 0x1234 becomes 34 12. A smaller output gets the
    // first bytes only, which still counts as success.
    const std::array<std::uint8_t, DeviceDescriptorSize> bytes{descriptor.bLength,
                                                               descriptor.bDescriptorType,
                                                               static_cast<std::uint8_t>(descriptor.bcdUSB),
                                                               static_cast<std::uint8_t>(descriptor.bcdUSB >> 8),
                                                               descriptor.bDeviceClass,
                                                               descriptor.bDeviceSubClass,
                                                               descriptor.bDeviceProtocol,
                                                               descriptor.bMaxPacketSize0,
                                                               static_cast<std::uint8_t>(descriptor.idVendor),
                                                               static_cast<std::uint8_t>(descriptor.idVendor >> 8),
                                                               static_cast<std::uint8_t>(descriptor.idProduct),
                                                               static_cast<std::uint8_t>(descriptor.idProduct >> 8),
                                                               static_cast<std::uint8_t>(descriptor.bcdDevice),
                                                               static_cast<std::uint8_t>(descriptor.bcdDevice >> 8),
                                                               descriptor.iManufacturer,
                                                               descriptor.iProduct,
                                                               descriptor.iSerialNumber,
                                                               descriptor.bNumConfigurations};
    *returned = std::min(outputCapacity, bytes.size());
    if (*returned)
      std::memcpy(output, bytes.data(), *returned);
    return true;
  }
  case IoctlReadInterrupt:
    return ReadReport(output, outputCapacity, returned, error);
  case IoctlRegisterEvent:
  case IoctlUnregisterEvent:
    return true; // the event itself is kept by SetInterruptEvent
  default:
    return Put(error, Error::InvalidParameter);
  }
}

bool Device::Control(const std::uint8_t* input, std::size_t inputLength, void* output, std::size_t outputCapacity,
                     std::size_t* returned, ErrorCode& error) {
  // The setup packet has to be complete, since its eight bytes are read without further checks.
  if (!input || inputLength < SetupPacketSize)
    return Put(error, Error::InvalidParameter);
  const std::uint8_t requestType = input[0];
  const std::uint8_t request = input[1];
  // Words are little-endian: the bytes 01 03 give 0x0301, which in a GET_DESCRIPTOR request asks
  // for string descriptor 1.
  const auto value = static_cast<std::uint16_t>(input[2] | input[3] << 8);
  const auto index = static_cast<std::uint16_t>(input[4] | input[5] << 8);
  const auto length = static_cast<std::uint16_t>(input[6] | input[7] << 8);
  const bool in = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
  // The data stage of a request to the device follows the setup packet in the input.
  std::vector<std::uint8_t> data(in ? length : inputLength - SetupPacketSize);
  // Towards the device, the size of the data stage comes from the input and not from the packet's
  // length field: 12 bytes of input carry 4 bytes of data.
  if (!in && !data.empty())
    std::memcpy(data.data(), input + SetupPacketSize, data.size());
  // Blocks the calling thread until the device answers or ControlTimeoutMs is over. A result of 0
  // or more is the number of bytes moved.
  const int result = libusb_control_transfer(m_handle, requestType, request, value, index, data.data(),
                                             static_cast<std::uint16_t>(data.size()), ControlTimeoutMs);
  if (result < 0)
    return Put(error, FromLibUsb(result));
  // The device may answer with less than was asked for, and the caller may have room for less than
  // came; the smallest size counts and the rest is dropped without an error.
  if (in) {
    *returned = std::min({static_cast<std::size_t>(result), outputCapacity, data.size()});
    if (*returned)
      std::memcpy(output, data.data(), *returned);
  }
  return true;
}

// Hands out the oldest report. Reports queued before an unplug are still delivered; DeviceGone is
// given only once the queue is empty.
bool Device::ReadReport(void* output, std::size_t capacity, std::size_t* returned, ErrorCode& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_reports.empty()) {
    if (m_gone)
      return Put(error, Error::DeviceGone);
    return true; // none waiting
  }
  const std::vector<std::uint8_t>& report = m_reports.front();
  *returned = std::min(capacity, report.size());
  if (*returned)
    std::memcpy(output, report.data(), *returned);
  // The report leaves the queue whole, so bytes beyond the caller's capacity are lost with it.
  m_reports.pop_front();
  return true;
}

// Storing the event and looking at the queue happen under the lock that OnInterruptDone takes, so
// no report can slip in between unannounced. InvalidEvent ends the announcements.
void Device::SetInterruptEvent(EventHandle event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interruptEvent = event;
  // Reports that came before the registration are announced now.
  if (event && !m_reports.empty())
    SetEvent(event);
}

EventHandle Device::GetInterruptEvent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interruptEvent;
}

// Runs on libusb's event thread. The transfer ends up in one of three places: submitted again, in
// the retry queue, or freed with m_interrupt set to null.
void Device::OnInterruptDone(libusb_transfer* transfer) {
  AcquireTransfer();
  auto* self = static_cast<Device*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  // With MaxQueuedReports already waiting, the new report is dropped and the older ones stay.
  // Empty packets are not queued, so 0 bytes from ReadReport keeps meaning that none is waiting.
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED && transfer->actual_length > 0 &&
      self->m_reports.size() < MaxQueuedReports) {
    // A report is the driver's 16 bytes, whatever the endpoint's packets hold beyond them.
    const std::size_t length = std::min<std::size_t>(transfer->actual_length, InterruptReportSize);
    self->m_reports.emplace_back(transfer->buffer, transfer->buffer + length);
    if (self->m_interruptEvent)
      SetEvent(self->m_interruptEvent);
  }
  if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
    self->m_gone = true;
  const bool ok = transfer->status == LIBUSB_TRANSFER_COMPLETED || transfer->status == LIBUSB_TRANSFER_TIMED_OUT;
  // The count is of failures in a row: one good transfer starts it again from zero.
  if (ok)
    self->m_interruptFailures = 0;
  // False once the device is closed or gone or the transfer was cancelled; a transfer submitted
  // again then would keep CancelLocked waiting.
  const bool stands = !self->m_closed && !self->m_gone && transfer->status != LIBUSB_TRANSFER_CANCELLED;
  // The counter is raised before the comparison: with a limit of 3, the first three failures in a
  // row are retried and the fourth ends the reports.
  if (stands && !ok && ++self->m_interruptFailures <= MaxRetries) {
    // Tried again from the retry thread, which first asks whether the device is still there.
    self->m_retries.push_back({transfer, std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryPauseMs)});
    self->m_retryWake.notify_all();
    return;
  }
  if (stands && ok)
    PublishTransfer();
  if (!stands || !ok || libusb_submit_transfer(transfer) != LIBUSB_SUCCESS) {
    libusb_free_transfer(transfer);
    self->m_interrupt = nullptr;
    // CancelLocked may be waiting for m_interrupt to become null.
    self->m_changed.notify_all();
  }
}

// ---- bulk pipes -----------------------------------------------------------------------------

bool Device::Start(bool in, void* buffer, std::size_t length, Overlapped::State& state, ErrorCode& error) {
  // libusb takes the length as an int; a larger one would be cut or turn negative in the cast
  // below.
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return Put(error, Error::InvalidParameter);
  const std::uint8_t endpoint = in ? m_facts.bulkIn : m_facts.bulkOut;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed)
    return Put(error, Error::InvalidParameter);
  if (m_gone)
    return Put(error, Error::DeviceGone);
  if (std::find(m_halted.begin(), m_halted.end(), endpoint) != m_halted.end()) {
    // The device keeps a stalled endpoint halted until told otherwise: cleared here, on the
    // caller's thread (a request that waits), never in a transfer's callback.
    lock.unlock();
    // The lock is released around this blocking request because callbacks need it. Closed and gone
    // are therefore checked again afterwards. If the request fails with the device still there,
    // the endpoint stays listed and the next Start tries again.
    const int cleared = libusb_clear_halt(m_handle, endpoint);
    lock.lock();
    if (cleared == LIBUSB_ERROR_NO_DEVICE)
      m_gone = true;
    else if (cleared == LIBUSB_SUCCESS)
      m_halted.erase(std::remove(m_halted.begin(), m_halted.end(), endpoint), m_halted.end());
    if (m_closed)
      return Put(error, Error::InvalidParameter);
    if (m_gone)
      return Put(error, Error::DeviceGone);
  }
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (!transfer)
    return Put(error, ENOMEM);
  libusb_fill_bulk_transfer(transfer, m_handle, endpoint, static_cast<unsigned char*>(buffer), static_cast<int>(length),
                            &Device::OnTransferDone, this, NoTimeout);
  // A read ends at a short or zero-length packet, as the driver's reads do. A write of a whole
  // number of the pipe's packets is followed by a zero-length packet only when the setting asks.
  if (!in && ZeroLengthPackets() && length % m_facts.bulkOutMaxPacket == 0)
    transfer->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
  // Filled in before the submission, since from then on the state belongs to the completion;
  // clearing it later could wipe out a result.
  state.error = 0;
  state.transferred = 0;
  state.started = true;
  state.pending.store(true, std::memory_order_release);
  PublishTransfer();
  const int result = libusb_submit_transfer(transfer);
  // A refused submission brings no callback, so the transfer is freed and pending dropped here.
  if (result != LIBUSB_SUCCESS) {
    libusb_free_transfer(transfer);
    state.pending.store(false, std::memory_order_release);
    if (result == LIBUSB_ERROR_NO_DEVICE)
      m_gone = true;
    return Put(error, FromLibUsb(result));
  }
  // Added after the submission, yet never too late: the callback needs m_mutex, which is still
  // held, before it looks the transfer up.
  m_outstanding.emplace(transfer, &state);
  return true;
}

// Runs on libusb's event thread for each bulk transfer that completes, fails or is cancelled.
void Device::OnTransferDone(libusb_transfer* transfer) {
  AcquireTransfer();
  auto* self = static_cast<Device*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  // No state belongs to this transfer any more, so there is nobody to report to and it is only
  // freed.
  if (self->m_outstanding.find(transfer) == self->m_outstanding.end()) {
    libusb_free_transfer(transfer);
    self->m_changed.notify_all();
    return;
  }
  // Each endpoint is listed once; the next Start on it clears the halt before submitting.
  if (transfer->status == LIBUSB_TRANSFER_STALL &&
      std::find(self->m_halted.begin(), self->m_halted.end(), transfer->endpoint) == self->m_halted.end())
    self->m_halted.push_back(transfer->endpoint);
  // A transmission error with nothing moved: an unplug in progress, or a fault worth another try.
  // The retry thread tells them apart.
  if (transfer->status == LIBUSB_TRANSFER_ERROR && transfer->actual_length == 0 && !self->m_closed &&
      !self->m_cancelling) {
    // Only a transfer that moved nothing gets here, as another submission starts at the beginning
    // of the buffer and would repeat bytes already moved. It stays in m_outstanding with pending
    // set, so waiters notice nothing of the retry.
    self->m_retries.push_back({transfer, std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryPauseMs)});
    self->m_retryWake.notify_all();
    return;
  }
  const ErrorCode error = FromStatus(transfer->status);
  // A failed transfer reports 0 bytes even if some moved: a stall after 100 bytes gives EPIPE and
  // 0.
  self->Finish(transfer, error, error == Error::None ? static_cast<std::size_t>(transfer->actual_length) : 0);
}

// Ends a bulk transfer for good: publishes the result, posts the completion packet if one is
// wanted and frees the transfer. The caller holds m_mutex.
void Device::Finish(libusb_transfer* transfer, ErrorCode error, std::size_t transferred) {
  auto it = m_outstanding.find(transfer);
  if (it != m_outstanding.end()) {
    Overlapped::State& state = *it->second;
    m_outstanding.erase(it);
    if (error == Error::DeviceGone)
      m_gone = true;
    state.error = error;
    state.transferred = transferred;
    // What the packet needs is copied out first, because the state must not be touched once
    // pending has dropped.
    const bool post = state.postToQueue && m_queue;
    Overlapped* owner = state.owner;
    // A waiter may destroy a state of its own as soon as pending drops.
    state.pending.store(false, std::memory_order_release);
    if (post && owner)
      m_queue->Push(CompletionPacket{m_key, owner, transferred}, error);
  }
  // The count is kept by address, and a later transfer may be allocated at the same one; a stale
  // entry would cost it some of its attempts.
  m_attempts.erase(transfer);
  libusb_free_transfer(transfer);
  // Wakes Wait, which looks at pending, and CancelLocked, which waits for the list to become
  // empty.
  m_changed.notify_all();
}

void Device::StartRetries() {
  m_retryThread = std::thread([this] { RunRetries(); });
}

// Body of the retry thread. It holds m_mutex except while it sleeps or asks after the device.
void Device::RunRetries() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_retryWake.wait(lock, [&] { return m_stopRetries || !m_retries.empty(); });
    if (m_stopRetries)
      return;
    // The front entry is due first: entries are added at the back, under the lock, with the same
    // pause.
    const auto due = m_retries.front().due;
    if (std::chrono::steady_clock::now() < due) {
      // After waking, everything is checked afresh, as a cancel may have emptied the queue or
      // Close may have asked the thread to stop.
      m_retryWake.wait_until(lock, due);
      continue;
    }
    libusb_transfer* transfer = m_retries.front().transfer;
    m_retries.pop_front();
    // For now the transfer is neither in the queue nor with libusb. This mark tells CancelLocked
    // to leave it alone; the checks after relocking end it instead.
    m_retrying = transfer;
    const bool interrupt = transfer == m_interrupt;
    const bool stalled = transfer->status == LIBUSB_TRANSFER_STALL;
    lock.unlock();
    // Asked without the lock: it reads libusb's list and sysfs.
    const bool present = IsPresent(libusb_get_device(m_handle));
    if (interrupt && present && stalled)
      libusb_clear_halt(m_handle, transfer->endpoint);
    lock.lock();
    m_retrying = nullptr;
    if (!present)
      m_gone = true;
    // The interrupt transfer has no state to finish: it is either submitted again or freed, and
    // m_interrupt is set to null for whoever waits in CancelLocked.
    if (interrupt) {
      if (!m_closed && !m_gone) {
        PublishTransfer();
        if (libusb_submit_transfer(transfer) == LIBUSB_SUCCESS)
          continue;
      }
      libusb_free_transfer(transfer);
      m_interrupt = nullptr;
      m_changed.notify_all();
      continue;
    }
    // A cancel or close that began while the lock was released is waiting for this transfer to
    // leave m_outstanding.
    if (m_closed || m_cancelling) {
      Finish(transfer, Error::OperationAborted, 0);
      continue;
    }
    if (!present) {
      Finish(transfer, Error::DeviceGone, 0);
      continue;
    }
    // A first failure creates the entry at 0. With a limit of 3 the transfer is submitted three
    // more times, and the failure after that is reported as EIO.
    int& attempts = m_attempts[transfer];
    if (attempts >= MaxRetries) {
      Finish(transfer, FromStatus(transfer->status), 0);
      continue;
    }
    ++attempts;
    PublishTransfer();
    const int result = libusb_submit_transfer(transfer);
    if (result != LIBUSB_SUCCESS)
      Finish(transfer, FromLibUsb(result), 0);
  }
}

// Waits without limit until the transfer has ended, and returns at once if none is pending. The
// outcome is then in the state.
void Device::Wait(Overlapped::State& state) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return !state.pending.load(std::memory_order_acquire); });
}

// Ends the bulk transfers and, if asked, the interrupt transfer. The caller holds the lock, which
// the wait below releases so that callbacks and the retry thread can finish their transfers. False
// if some are still left after CancelLimitMs.
bool Device::CancelLocked(std::unique_lock<std::mutex>& lock, bool withInterrupt) {
  m_cancelling = true;
  // Those waiting to be tried again end here; libusb knows nothing of them.
  std::deque<Retry> kept;
  // Finish changes m_outstanding and m_attempts but not m_retries, so this loop may call it.
  for (const Retry& retry : m_retries) {
    if (retry.transfer == m_interrupt) {
      if (!withInterrupt) {
        kept.push_back(retry);
        continue;
      }
      libusb_free_transfer(retry.transfer);
      m_interrupt = nullptr;
    } else {
      Finish(retry.transfer, Error::OperationAborted, 0);
    }
  }
  m_retries.swap(kept);
  // Transfers that are not with libusb at the moment, either in the retry thread's hands or kept
  // in its queue, must not be cancelled there.
  auto waiting = [&](libusb_transfer* transfer) {
    return transfer == m_retrying || std::any_of(m_retries.begin(), m_retries.end(),
                                                 [&](const Retry& retry) { return retry.transfer == transfer; });
  };
  // libusb calls no callback from inside a cancel; the ends come on its event thread.
  for (auto& entry : m_outstanding)
    if (!waiting(entry.first))
      libusb_cancel_transfer(entry.first);
  if (withInterrupt && m_interrupt && !waiting(m_interrupt))
    libusb_cancel_transfer(m_interrupt);
  const bool ended = m_changed.wait_for(lock, std::chrono::milliseconds(CancelLimitMs),
                                        [&] { return m_outstanding.empty() && (!withInterrupt || !m_interrupt); });
  m_cancelling = false;
  return ended;
}

// Bulk transfers only: the interrupt transfer goes on and reports keep coming.
bool Device::CancelAll(ErrorCode& error) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return CancelLocked(lock, false) || Put(error, Error::Timeout);
}

bool Device::Close(ErrorCode& error) {
  std::shared_ptr<Linux::QueueCore> queue;
  bool ended = true;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
      return true;
    // Set before cancelling, so that Start refuses new transfers and neither callbacks nor the
    // retry thread submit old ones again.
    m_closed = true;
    ended = CancelLocked(lock, true);
    // Only after the cancel, which may need the retry thread to end the transfer it holds.
    m_stopRetries = true;
    m_retryWake.notify_all();
    // Moved to a local so that this reference to the queue is dropped after m_mutex has been
    // released.
    queue = std::move(m_queue);
    m_queue.reset();
    m_interruptEvent = InvalidEvent;
  }
  // Joined without the lock, which the thread needs to leave its loop, and before the handle is
  // closed, because the thread still uses it.
  if (m_retryThread.joinable())
    m_retryThread.join();
  if (!ended)
    return Put(error, Error::Timeout); // a transfer still owns the handle
  return FinishClose();
}

// Gives the interface and the handle back once. False while a transfer is left, since libusb needs
// the handle open until its transfers have ended.
bool Device::FinishClose() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handleClosed)
      return true;
    if (!m_outstanding.empty() || m_interrupt)
      return false;
    m_handleClosed = true;
  }
  libusb_release_interface(m_handle, m_facts.number);
  libusb_close(m_handle);
  return true;
}

// Ties the device to one completion queue: a second Bind is refused, as is one after Close. The
// key goes into each packet that Finish pushes, so the queue's reader can tell the devices apart.
bool Device::Bind(const std::shared_ptr<Linux::QueueCore>& queue, std::uintptr_t key, ErrorCode& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed || m_queue)
    return Put(error, Error::InvalidParameter);
  m_queue = queue;
  m_key = key;
  return true;
}

} // namespace Platform::LibUsb
