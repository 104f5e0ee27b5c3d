/*
 * Answers usbfs ioctls for one simulated device, one Plugging per arrival on the bus. Submit
 * either answers an URB at once or parks it in inflight, where Deliver, a discard, a halt or an
 * unplug finds it later; Answer moves it to reapable and Reap writes the result into the host's
 * struct and frees it. The device's m_mutex guards these queues together with the queued data and
 * the counters. Where the test bed's lock is held too, it is taken before m_mutex, and Unplug lets
 * go of m_mutex before asking for it. Old pluggings are kept until the device is destroyed,
 * because umockdev's signal holds a bare pointer to them.
 */
#include "tests/libusb/emu/CEmulatedUsbDevice.h"
#include "tests/libusb/emu/CUsbTestbed.h"
#include "platform/DriverRequests.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <deque>

#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

namespace UsbEmu {

namespace {

constexpr std::uint8_t BulkOut = 0x01;
constexpr std::uint8_t BulkIn = 0x81;
constexpr std::uint8_t InterruptIn = 0x82;
// A pipe write of up to PIPE_BUF bytes, 4096 on Linux, is all or nothing. The FIFO is therefore
// filled in whole chunks, and taking one chunk out makes it writable again.
constexpr std::size_t FifoChunk = 4096;

// USB descriptors are little-endian: 512 (0x0200) is appended as 00 02.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

// One URB the host submitted, until it reaps it.
struct Urb {
  UMockdevIoctlData* data = nullptr; // the resolved struct usbdevfs_urb, held from submit to reap
  gulong address = 0;                // the host's address of it (what DISCARDURB names)
  int type = 0;
  std::uint8_t endpoint = 0;
  std::size_t bufferLength = 0;
  // Zero or a negative errno, the form in which the kernel reports it in the host's struct.
  int status = 0;
  // Copied to the host at reap. With packetize it also collects the packets of a bulk IN URB that
  // is still in flight.
  std::vector<std::uint8_t> reply;
  std::size_t actual = 0; // bytes moved: the reply's, or a bulk OUT transfer's
};

// The device holds it through a unique_ptr, so its address survives growth of the list; the ioctl
// signal relies on that address.
struct CEmulatedUsbDevice::Plugging {
  // Read first on umockdev's thread, which the test bed starts with GLib's own locks, unseen by
  // ThreadSanitizer: everything else is handed over under the owner's lock.
  std::atomic<CEmulatedUsbDevice*> owner{nullptr};
  std::string devnode;
  UMockdevIoctlBase* handler = nullptr;
  int fifo = -1;
  // True from the moment Wake takes a chunk out until Fill puts it back, so that several answers
  // in a row cost one read.
  bool fifoDrained = false;
  // Set by EndAll with ENODEV and not reset: a device that comes back gets a new Plugging.
  bool gone = false;
  bool failing = false;     // unplugged as hardware: transfers end with EPROTO until the removal
  bool driverBound = false; // the kernel driver holds the interface
  bool claimed = false;
  std::deque<Urb*> inflight; // submitted, not yet answered (bulk IN, interrupt IN, unanswered control)
  std::deque<Urb*> reapable;

  // URBs the host left unreaped still hold a reference on their umockdev data, so both queues have
  // to be emptied here.
  ~Plugging() {
    for (Urb* urb : inflight)
      Free(urb);
    for (Urb* urb : reapable)
      Free(urb);
    if (handler)
      g_object_unref(handler);
    if (fifo >= 0)
      close(fifo);
  }
  static void Free(Urb* urb) {
    g_object_unref(urb->data);
    delete urb;
  }

  // The host's poll on the node sees it writable only while something can be reaped.
  void Fill() {
    static char junk[FifoChunk];
    if (fifo < 0)
      return;
    // The descriptor is non-blocking, so the loop ends when the FIFO has no room for another
    // chunk.
    while (write(fifo, junk, sizeof junk) > 0) {
    }
    fifoDrained = false;
  }
  void Wake() {
    static char junk[FifoChunk];
    if (fifo < 0 || fifoDrained)
      return;
    if (read(fifo, junk, sizeof junk) > 0)
      fifoDrained = true;
  }

  // With the owner's lock held.
  void Answer(Urb* urb, int status, const std::uint8_t* data, std::size_t length) {
    urb->status = status;
    // A control buffer starts with the setup packet: with 8 bytes of setup, a buffer of 26 has
    // room for 18 bytes of data. For a buffer shorter than the setup packet the subtraction wraps,
    // so such an URB may be answered only with length 0, as Submit does.
    const std::size_t room =
        urb->type == USBDEVFS_URB_TYPE_CONTROL ? urb->bufferLength - Platform::SetupPacketSize : urb->bufferLength;
    if (length > room) {
      // A bulk IN transfer larger than the read is an overflow; a control answer is cut.
      if (urb->type != USBDEVFS_URB_TYPE_CONTROL) {
        urb->status = -EOVERFLOW;
        length = 0;
      } else {
        length = room;
      }
    }
    // A null pointer with length 0 empties the reply, which also drops packets gathered so far
    // when an URB ends early. The data must not point into the reply itself, since assign may not
    // read from its own vector.
    urb->reply.assign(data, data + length);
    urb->actual = length;
    // The caller must have taken the URB out of inflight before this. Listed in both queues, it
    // would be freed twice.
    reapable.push_back(urb);
    Wake();
  }
  void Take(Urb* urb) { inflight.erase(std::remove(inflight.begin(), inflight.end(), urb), inflight.end()); }
  // Gives the oldest waiting URB, so transfers on one endpoint are served in the order of
  // submission. Control URBs are passed over, as queued data is not meant for them.
  Urb* FirstPending(std::uint8_t endpoint) {
    for (Urb* urb : inflight)
      if (urb->endpoint == endpoint && urb->type != USBDEVFS_URB_TYPE_CONTROL)
        return urb;
    return nullptr;
  }

  // Only ENODEV marks the plugging as gone. With another status, such as EPROTO, the pending URBs
  // end but the node goes on answering requests.
  void EndAll(int status = -ENODEV) {
    if (status == -ENODEV)
      gone = true;
    while (!inflight.empty()) {
      Urb* urb = inflight.front();
      inflight.pop_front();
      Answer(urb, status, nullptr, 0);
    }
    // Answer has already woken the host if an URB was pending; this call covers the case where
    // none was.
    Wake(); // the host reaps ENODEV and lets go of the node
  }
  // Uses the iterator erase returns, as erasing from a deque invalidates the old one. The URBs
  // that remain keep their order.
  void EndOn(std::uint8_t endpoint, int status) {
    for (auto it = inflight.begin(); it != inflight.end();) {
      if ((*it)->endpoint == endpoint && (*it)->type != USBDEVFS_URB_TYPE_CONTROL) {
        Urb* urb = *it;
        it = inflight.erase(it);
        Answer(urb, status, nullptr, 0);
      } else {
        ++it;
      }
    }
  }

  // TRUE tells umockdev that the request is dealt with, so each path through Handle must complete
  // the client exactly once.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<Plugging*>(self)->Handle(client);
    return TRUE;
  }
  void Handle(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument, std::unique_lock<std::mutex>& lock);
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument, bool wait);
};

// Holds the owner's lock throughout, except around the two callbacks (bulk OUT and release).
// Submit gets the lock object itself so that it can open it for the handler.
void CEmulatedUsbDevice::Plugging::Handle(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  CEmulatedUsbDevice* const owner = this->owner.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(owner->m_mutex);
  ++owner->m_counters.ioctls;
  switch (request) {
  case USBDEVFS_GET_CAPABILITIES: {
    // Resolving follows the host's pointer to a local copy. Changes to it travel back at
    // completion, so the value is stored before the complete call.
    UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), nullptr);
    // The reap-after-disconnect flag is a promise that Reap keeps: finished URBs are handed out
    // before ENODEV is reported.
    const std::uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
    std::memcpy(caps->data, &value, sizeof value);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(caps);
    return;
  }
  case USBDEVFS_GETDRIVER: {
    ++owner->m_counters.getDrivers;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_getdriver), nullptr);
    auto* ask = reinterpret_cast<usbdevfs_getdriver*>(data->data);
    // A claim through the node hides the kernel driver's name, as the interface then belongs to
    // usbfs. With neither a claim nor a bound driver the name is empty and the answer is ENODATA.
    const std::string driver = claimed ? "usbfs" : driverBound ? owner->m_spec.kernelDriver : std::string();
    if (gone || driver.empty() || ask->interface != static_cast<unsigned>(owner->m_spec.identity.interfaceNumber)) {
      umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : ENODATA);
    } else {
      std::snprintf(ask->driver, sizeof ask->driver, "%s", driver.c_str());
      umockdev_ioctl_client_complete(client, 0, 0);
    }
    g_object_unref(data);
    return;
  }
  case USBDEVFS_IOCTL: {
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_ioctl), nullptr);
    const auto* call = reinterpret_cast<const usbdevfs_ioctl*>(data->data);
    if (call->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
      ++owner->m_counters.detaches;
      // The first detach succeeds and a second one gets ENODATA, because the flag has been cleared
      // by then.
      const bool had = driverBound;
      driverBound = false;
      umockdev_ioctl_client_complete(client, had ? 0 : -1, had ? 0 : ENODATA);
    } else {
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    g_object_unref(data);
    return;
  }
  case USBDEVFS_CLEAR_HALT: {
    ++owner->m_counters.clearHalts;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned int), nullptr);
    unsigned int endpoint = 0;
    std::memcpy(&endpoint, data->data, sizeof endpoint);
    // The key is the whole address with its direction bit, so clearing 0x81 leaves a halt on 0x01
    // in place.
    owner->m_halted[static_cast<std::uint8_t>(endpoint)] = false;
    umockdev_ioctl_client_complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
    g_object_unref(data);
    return;
  }
  case USBDEVFS_CLAIMINTERFACE:
  case USBDEVFS_DISCONNECT_CLAIM:
    ++owner->m_counters.claims;
    // The combined request drops the driver before the shared check below. With a driver bound, a
    // plain claim therefore gets EBUSY while this one succeeds, unless the interface is held
    // elsewhere or the device is gone.
    if (request == USBDEVFS_DISCONNECT_CLAIM) {
      ++owner->m_counters.detaches;
      driverBound = false;
    }
    if (gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
    } else if (owner->m_held || driverBound) {
      umockdev_ioctl_client_complete(client, -1, EBUSY);
    } else {
      claimed = true;
      umockdev_ioctl_client_complete(client, 0, 0);
    }
    return;
  case USBDEVFS_RELEASEINTERFACE: {
    claimed = false;
    // Copied under the lock and called after it is released, so the handler may call back into the
    // device and a concurrent SetReleaseHandler does no harm. The host has its answer before the
    // handler runs.
    auto released = owner->m_released;
    umockdev_ioctl_client_complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
    lock.unlock();
    if (released && !gone)
      released();
    return;
  }
  case USBDEVFS_SUBMITURB:
    Submit(client, argument, lock);
    return;
  case USBDEVFS_REAPURB:
  case USBDEVFS_REAPURBNDELAY:
    Reap(client, argument, request == USBDEVFS_REAPURB);
    return;
  case USBDEVFS_DISCARDURB: {
    ++owner->m_counters.discards;
    gulong address = 0;
    // The argument is the URB's address itself. It is compared and not followed, so nothing is
    // resolved here.
    std::memcpy(&address, argument->data, sizeof address);
    auto it = std::find_if(inflight.begin(), inflight.end(), [&](Urb* urb) { return urb->address == address; });
    // An URB that was answered before the discard arrived is no longer in flight. The host gets
    // EINVAL and still finds the URB by reaping.
    if (it == inflight.end()) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    // Reports success but leaves the URB in flight, so the host goes on waiting for the cancelled
    // transfer.
    if (owner->m_ignoreDiscards) {
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    Urb* urb = *it;
    inflight.erase(it);
    // ENOENT is the status the kernel gives an unlinked URB, which libusb takes as a cancelled
    // transfer.
    Answer(urb, -ENOENT, nullptr, 0);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  default:
    umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : ENOTTY);
    return;
  }
}

void CEmulatedUsbDevice::Plugging::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument,
                                          std::unique_lock<std::mutex>& lock) {
  CEmulatedUsbDevice* const owner = this->owner.load(std::memory_order_acquire);
  if (gone) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
  auto* raw = reinterpret_cast<usbdevfs_urb*>(data->data);
  auto* urb = new Urb;
  // The URB takes over this reference. It is released by Free, after the reap or with the
  // plugging.
  urb->data = data;
  urb->address = data->client_addr;
  urb->type = raw->type;
  urb->endpoint = raw->endpoint;
  urb->bufferLength = raw->buffer_length > 0 ? static_cast<std::size_t>(raw->buffer_length) : 0;
  const unsigned flags = static_cast<unsigned>(raw->flags);
  std::vector<std::uint8_t> bytes;
  if (urb->bufferLength) {
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), urb->bufferLength, nullptr);
    // What the host sends: a control request's setup packet and data stage, a bulk OUT transfer.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL || !(urb->endpoint & 0x80))
      bytes.assign(buffer->data, buffer->data + urb->bufferLength);
    g_object_unref(buffer);
  }
  // The submission is accepted before its outcome is known. From here on an error can reach the
  // host only as the URB's status at reap, not as a result of this ioctl.
  umockdev_ioctl_client_complete(client, 0, 0);

  if (failing) {
    // The controller has lost the device; the kernel has not noticed yet.
    Answer(urb, -EPROTO, nullptr, 0);
    return;
  }
  const bool isBulkOrInterrupt = urb->type != USBDEVFS_URB_TYPE_CONTROL;
  // Comes before the halt check, so an injected fault wins over a stall. After
  // FailNextTransfers(0x81, 2) the next two bulk IN URBs end with EPROTO and the third is treated
  // normally; an endpoint not named so far counts as 0.
  if (isBulkOrInterrupt && owner->m_failNext[urb->endpoint] > 0) {
    --owner->m_failNext[urb->endpoint];
    Answer(urb, -EPROTO, nullptr, 0);
    return;
  }
  if (isBulkOrInterrupt && owner->m_halted[urb->endpoint]) {
    Answer(urb, -EPIPE, nullptr, 0);
    // Without haltsStick the flag can still be set if Halt was called while the device was
    // unplugged. One stalled transfer then uses it up.
    if (!owner->m_spec.haltsStick)
      owner->m_halted[urb->endpoint] = false;
    return;
  }

  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    ++owner->m_counters.controlRequests;
    // Guards the reads of bytes 0 to 7 below.
    if (bytes.size() < Platform::SetupPacketSize) {
      Answer(urb, -EINVAL, nullptr, 0);
      return;
    }
    // The value field is little-endian: bytes 00 03 give 0x0300. Together with the request type
    // and the request it forms the key; index and length play no part in the match.
    const std::uint16_t value = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    auto fault = owner->m_faults.find({bytes[0], bytes[1], value});
    if (fault != owner->m_faults.end() && !fault->second) {
      inflight.push_back(urb); // never answered: until the host discards it
      return;
    }
    if (!(bytes[0] & 0x80)) {
      Answer(urb, 0, nullptr, 0);
      return;
    }
    const Sim::SimReply reply = fault != owner->m_faults.end()
                                    ? *fault->second
                                    : Sim::AnswerIdentityRequest(owner->m_spec.identity, Platform::IoctlControlTransfer,
                                                                 bytes.data(), Platform::SetupPacketSize);
    // The host's length field limits the answer: asked for 255 bytes of an 18-byte descriptor it
    // returns 18, asked for 8 it returns 8. Answer cuts once more if the buffer is smaller.
    const std::size_t wanted = bytes[6] | bytes[7] << 8;
    Answer(urb, reply.status ? -reply.status : 0, reply.data.data(), std::min(wanted, reply.data.size()));
    return;
  }
  if (urb->endpoint == BulkOut) {
    owner->m_counters.bulkOutLengths.push_back(bytes.size());
    owner->m_counters.bulkOutZeroPacket.push_back((flags & USBDEVFS_URB_ZERO_PACKET) != 0);
    // Copied while the lock is held, because it is called without it and SetBulkOutHandler may
    // replace the member meanwhile.
    auto handler = owner->m_bulkOut;
    const bool packetize = owner->m_spec.packetize;
    // At least 1, since a packet size of 0 would stall the loop below and divide by zero.
    const std::size_t packetSize = std::max<std::size_t>(owner->m_spec.bulkMaxPacket, 1);
    // What reaches the device: the whole transfer, or the packets a host controller sends.
    std::vector<std::pair<std::size_t, std::size_t>> pieces; // offset, length
    if (!packetize) {
      pieces.emplace_back(0, bytes.size());
    } else {
      // With 512-byte packets a transfer of 1100 bytes becomes pieces of 512, 512 and 76.
      for (std::size_t offset = 0; offset < bytes.size(); offset += packetSize)
        pieces.emplace_back(offset, std::min(packetSize, bytes.size() - offset));
      // A transfer of 1024 bytes with the zero-packet flag gets an empty third piece after its two
      // full ones. An empty transfer is a single empty piece.
      if (bytes.empty() || ((flags & USBDEVFS_URB_ZERO_PACKET) && bytes.size() % packetSize == 0))
        pieces.emplace_back(bytes.size(), 0);
      for (const auto& piece : pieces)
        owner->m_counters.outPackets.push_back(piece.second);
    }
    // While the lock is open the URB is in neither queue, so an unplug or a discard from another
    // thread cannot touch it.
    lock.unlock();
    // The instrument answers through QueueBulkIn, which takes the lock.
    std::size_t moved = 0;
    bool taken = true;
    for (const auto& piece : pieces) {
      // Without a handler each piece counts as taken. The first refusal ends the transfer and
      // later pieces are not offered.
      taken = !handler || handler(bytes.data() + piece.first, piece.second);
      if (!taken)
        break;
      moved += piece.second;
    }
    lock.lock();
    if (!taken && owner->m_spec.haltsStick)
      owner->m_halted[BulkOut] = true;
    Answer(urb, taken ? 0 : -EPIPE, nullptr, 0);
    // Must follow Answer, which has just set the count to 0; the lock keeps Reap from seeing the
    // value in between. If the second of three 512-byte packets is refused, the host reads EPIPE
    // with 512 bytes moved.
    urb->actual = moved;
    return;
  }
  if (urb->endpoint == BulkIn || urb->endpoint == InterruptIn) {
    // Parked first and then matched, so data queued before the host asked is delivered within this
    // same call.
    inflight.push_back(urb);
    owner->Deliver(*this);
    return;
  }
  // The device has no other pipes, so a transfer on an unknown endpoint stalls.
  Answer(urb, -EPIPE, nullptr, 0);
}

void CEmulatedUsbDevice::Plugging::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument, bool) {
  // gone is looked at only once the queue is empty. This lets the host collect the URBs that
  // EndAll finished before it is told ENODEV.
  if (reapable.empty()) {
    if (gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    // The host has now seen the queue empty, so the node may stop polling as writable. This
    // happens under the same lock as Wake, so an answer cannot slip in between unnoticed. A device
    // that is gone returns above without refilling, which keeps the host's poll awake.
    if (fifoDrained)
      Fill();
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return;
  }
  Urb* urb = reapable.front();
  reapable.pop_front();
  auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->data->data);
  // The data stage of a control transfer lies behind the setup packet in the same buffer.
  const std::size_t offset = urb->type == USBDEVFS_URB_TYPE_CONTROL ? Platform::SetupPacketSize : 0;
  if (!urb->reply.empty()) {
    UMockdevIoctlData* buffer =
        umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer), urb->bufferLength, nullptr);
    std::memcpy(buffer->data + offset, urb->reply.data(), urb->reply.size());
    g_object_unref(buffer);
  }
  raw->actual_length = static_cast<int>(urb->actual);
  raw->status = urb->status;
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
  // The host recognises the finished transfer by getting back the address of the URB it submitted.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(pointer);
  // Comes after completion, which still needs the URB's data to write the results back.
  Free(urb);
}

// ---- the device -----------------------------------------------------------------------------

CEmulatedUsbDevice::CEmulatedUsbDevice(CUsbTestbed& testbed, EmulatedDeviceSpec spec)
    : m_testbed(testbed), m_spec(std::move(spec)) {}

CEmulatedUsbDevice::~CEmulatedUsbDevice() {
  std::vector<std::thread> later;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Delayed work may take m_mutex, through Unplug for one, so the threads are moved out here and
    // joined with the lock released. They are joined before anything else because their work uses
    // this object.
    later.swap(m_later);
  }
  for (std::thread& thread : later)
    thread.join();
  Unplug();
  std::lock_guard<std::mutex> testbed(m_testbed.Lock());
  for (auto& plugging : m_pluggings)
    umockdev_testbed_detach_ioctl(m_testbed.Get(), plugging->devnode.c_str(), nullptr);
}

std::string CEmulatedUsbDevice::GetSysfsName() const {
  return std::to_string(m_spec.bus) + "-" + std::to_string(m_spec.port);
}

std::string CEmulatedUsbDevice::GetDevNode() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pluggings.empty() ? std::string() : m_pluggings.back()->devnode;
}

bool CEmulatedUsbDevice::IsPlugged() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_plugged;
}

// Reads m_spec without locking; Plug calls it with m_mutex held.
std::vector<std::uint8_t> CEmulatedUsbDevice::Descriptors() const {
  if (!m_spec.rawDescriptors.empty())
    return m_spec.rawDescriptors;
  // The device descriptor as the device itself answers it, then one configuration with the
  // vendor-specific interface and its three pipes.
  const std::uint8_t ask[Platform::SetupPacketSize] = {0x80, 6, 0x00, 0x01, 0, 0, 18, 0};
  // The request asks for descriptor 0x0100, the device descriptor, with a length of 18 bytes.
  std::vector<std::uint8_t> d =
      Sim::AnswerIdentityRequest(m_spec.identity, Platform::IoctlControlTransfer, ask, sizeof ask).data;
  const std::uint8_t interfaceNumber = static_cast<std::uint8_t>(m_spec.identity.interfaceNumber);
  // The total length 39 is 9 for the configuration, 9 for the interface and 3 times 7 for the
  // endpoints. It has to change along with the endpoints appended below.
  const std::vector<std::uint8_t> config{9, 2, 39, 0, 1, 1, 0, 0x80, 50,
                                         // interface: 3 endpoints, vendor specific, string 4
                                         9, 4, interfaceNumber, 0, 3, 0xFF, 0, 0, 4};
  d.insert(d.end(), config.begin(), config.end());
  for (std::uint8_t endpoint : {BulkOut, BulkIn}) {
    // Seven bytes per endpoint descriptor; type 2 is bulk, and the interrupt endpoint below has
    // type 3.
    d.insert(d.end(), {7, 5, endpoint, 2});
    PutU16(d, m_spec.bulkMaxPacket);
    d.push_back(0);
  }
  d.insert(d.end(), {7, 5, InterruptIn, 3});
  PutU16(d, m_spec.interruptMaxPacket);
  d.push_back(1);
  return d;
}

// The order matters: FIFO, handler and list entry must be ready before the device is announced,
// because the host may open the node as soon as it hears of it.
void CEmulatedUsbDevice::Plug() {
  const int address = m_testbed.NextDeviceAddress();
  auto plugging = std::make_unique<Plugging>();
  plugging->owner.store(this, std::memory_order_release);
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", m_spec.bus, address);
  plugging->devnode = node;
  // The prefix "/dev/bus/usb/" is 13 characters long, so this picks out the three digits of the
  // bus, such as 001.
  const std::string folder = m_testbed.GetRoot() + "/dev/bus/usb/" + std::string(node).substr(13, 3);
  g_mkdir_with_parents(folder.c_str(), 0755);
  const std::string file = m_testbed.GetRoot() + node;
  // Clears a node left at this address, on which mkfifo would fail.
  unlink(file.c_str());
  mkfifo(file.c_str(), 0666);
  // Opened for both directions, the FIFO needs no peer and this process can fill and drain it
  // through one descriptor. Non-blocking mode is what lets Fill stop.
  plugging->fifo = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  plugging->Fill();
  std::vector<std::uint8_t> descriptors;
  std::string manufacturer;
  std::string product;
  std::string serial;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // chmod is not subject to the umask, unlike the mode given to mkfifo. It follows the open
    // above, so a restrictive mode does not shut out this process.
    chmod(file.c_str(), m_nodeMode);
    descriptors = Descriptors();
    manufacturer = m_spec.sysfsManufacturer;
    product = m_spec.identity.product;
    serial = m_spec.identity.serialNumber;
  }
  plugging->handler = umockdev_ioctl_base_new();
  g_signal_connect(plugging->handler, "handle-ioctl", G_CALLBACK(&Plugging::OnIoctl), plugging.get());

  const std::string name = GetSysfsName();
  char head[512];
  // This is umockdev's device description: P is the path, E a udev property, A a text attribute in
  // sysfs and H a binary one in hex.
  std::snprintf(head, sizeof head,
                "P: /devices/usb%d/%s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=%03d\n"
                "E: DEVNUM=%03d\nE: DRIVER=usb\nE: PRODUCT=%x/%x/%x\nA: busnum=%d\nA: devnum=%d\nA: speed=480\n"
                "A: bConfigurationValue=1\n",
                m_spec.bus, name.c_str(), node, m_spec.bus, address, m_spec.identity.vendorId,
                m_spec.identity.productId, m_spec.identity.firmwareVersion, m_spec.bus, address);
  std::string text = head;
  if (!manufacturer.empty())
    text += "A: manufacturer=" + manufacturer + "\n";
  // What the system read from the string descriptors at enumeration, as a browser shows it before
  // opening the device; it agrees with what the device answers.
  if (!product.empty())
    text += "A: product=" + product + "\n";
  if (!serial.empty())
    text += "A: serial=" + serial + "\n";
  // The descriptors go with the announcement: added later, libusb may read the device without them.
  text += "H: descriptors=";
  for (std::uint8_t byte : descriptors) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
  }
  text += "\n";

  // Stays valid after the move below, which hands over ownership and leaves the object where it
  // is.
  Plugging* current = plugging.get();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluggings.push_back(std::move(plugging));
  }
  std::lock_guard<std::mutex> testbed(m_testbed.Lock());
  umockdev_testbed_attach_ioctl(m_testbed.Get(), current->devnode.c_str(), current->handler, nullptr);
  GError* error = nullptr;
  // On failure m_plugged stays false, so a later Unplug has nothing to do. The plugging remains in
  // the list and is detached by the destructor.
  if (!umockdev_testbed_add_from_string(m_testbed.Get(), text.c_str(), &error)) {
    std::fprintf(stderr, "emulated USB device: %s\n", error->message);
    g_error_free(error);
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_syspath = "/sys/devices/usb" + std::to_string(m_spec.bus) + "/" + name;
  m_plugged = true;
  if (!m_spec.kernelDriver.empty()) {
    // The interface's own entry, as the kernel makes it once a driver binds: "1-1:1.0/driver".
    const std::string interfaceName = name + ":1." + std::to_string(m_spec.identity.interfaceNumber);
    const std::string entry = m_testbed.GetRoot() + m_syspath + "/" + interfaceName;
    const std::string drivers = m_testbed.GetRoot() + "/sys/bus/usb/drivers/" + m_spec.kernelDriver;
    g_mkdir_with_parents(entry.c_str(), 0755);
    g_mkdir_with_parents(drivers.c_str(), 0755);
    // Relative to the interface's folder: four steps up from /sys/devices/usb1/1-1/1-1:1.0 lead to
    // /sys.
    const std::string driverLink = "../../../../bus/usb/drivers/" + m_spec.kernelDriver;
    (void)symlink(driverLink.c_str(), (entry + "/driver").c_str());
    const std::string devices = m_testbed.GetRoot() + "/sys/bus/usb/devices/";
    g_mkdir_with_parents(devices.c_str(), 0755);
    const std::string link = devices + interfaceName;
    // A link from an earlier plugging would make symlink fail. The new one goes three levels up to
    // /sys, and substr(4) strips that same "/sys" from the path it appends.
    unlink(link.c_str());
    (void)symlink(("../../.." + m_syspath.substr(4) + "/" + interfaceName).c_str(), link.c_str());
    current->driverBound = true;
  }
}

// Leaves m_plugged set, so that Unplug still finds the sysfs entry to remove.
void CEmulatedUsbDevice::Disconnect() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_pluggings.empty())
    m_pluggings.back()->EndAll();
}

void CEmulatedUsbDevice::Unplug() {
  std::string syspath;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
      return;
    // Cleared at once under the lock, so that of two concurrent calls only one goes on to announce
    // the removal.
    m_plugged = false;
    m_pluggings.back()->EndAll();
    syspath = m_syspath;
  }
  // The removal announced before the entry goes: without its uevent file there is none to send.
  std::lock_guard<std::mutex> testbed(m_testbed.Lock());
  umockdev_testbed_uevent(m_testbed.Get(), syspath.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed.Get(), syspath.c_str());
  // Plug made this link itself, outside the description given to umockdev, so it is removed by
  // hand.
  if (!m_spec.kernelDriver.empty())
    unlink((m_testbed.GetRoot() + "/sys/bus/usb/devices/" + GetSysfsName() + ":1." +
            std::to_string(m_spec.identity.interfaceNumber))
               .c_str());
}

void CEmulatedUsbDevice::UnplugAsHardware(int delayMs) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
      return;
    Plugging& plugging = *m_pluggings.back();
    plugging.failing = true;
    // EPROTO does not mark the device as gone, so it still looks present to the host; new URBs are
    // ended by the failing flag in Submit.
    plugging.EndAll(-EPROTO);
  }
  // Called with the lock released, since Later takes the same non-recursive mutex.
  Later(delayMs, [this] { Unplug(); });
}

void CEmulatedUsbDevice::FailNextTransfers(std::uint8_t endpoint, unsigned count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Replaces what was left of an earlier count; 0 cancels it.
  m_failNext[endpoint] = count;
}

void CEmulatedUsbDevice::SetIgnoreDiscards(bool ignore) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ignoreDiscards = ignore;
}

void CEmulatedUsbDevice::GrantAccessAfter(int delayMs) {
  Later(delayMs, [this] {
    // Looked up when the delay is over, so the grant goes to the node that is current then.
    const std::string node = GetDevNode();
    if (!node.empty())
      chmod((m_testbed.GetRoot() + node).c_str(), 0666);
  });
}

void CEmulatedUsbDevice::Halt(std::uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // While the device is unplugged there is nothing to end, and the flag waits for the first
  // transfer after the next Plug.
  m_halted[endpoint] = true;
  if (m_plugged) {
    m_pluggings.back()->EndOn(endpoint, -EPIPE);
    if (!m_spec.haltsStick)
      m_halted[endpoint] = false;
  }
}

void CEmulatedUsbDevice::Later(int delayMs, std::function<void()> work) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The work may use this object freely because the destructor joins the thread. A long delay
  // therefore holds up destruction.
  m_later.emplace_back([delayMs, work = std::move(work)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    work();
  });
}

void CEmulatedUsbDevice::SetIdentity(const Sim::SimDeviceIdentity& identity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Control requests are answered from the new identity right away; descriptors and sysfs texts
  // follow at the next Plug.
  m_spec.identity = identity;
}

void CEmulatedUsbDevice::SetBulkOutHandler(BulkOutHandler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bulkOut = std::move(handler);
}

void CEmulatedUsbDevice::SetReleaseHandler(std::function<void()> released) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_released = std::move(released);
}

void CEmulatedUsbDevice::SetControlReply(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                         std::optional<Sim::SimReply> reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[{requestType, request, value}] = std::move(reply);
}

void CEmulatedUsbDevice::SetHeld(bool held) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = held;
}

void CEmulatedUsbDevice::SetNodeMode(unsigned mode) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nodeMode = mode;
}

void CEmulatedUsbDevice::QueueBulkIn(std::vector<std::uint8_t> transfer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_plugged || m_pluggings.back()->gone)
    return;
  m_counters.inAnswers.push_back(transfer.size());
  if (m_spec.packetize) {
    // The answer goes out as packets, the last one short, or a zero-length one after it when the
    // device sends one.
    const std::size_t packetSize = std::max<std::size_t>(m_spec.bulkMaxPacket, 1);
    // With 512-byte packets an answer of 1100 bytes is queued as 512, 512 and 76. One of 1024
    // bytes is two full packets, followed by an empty one if inZeroPacket is set.
    for (std::size_t offset = 0; offset < transfer.size(); offset += packetSize)
      m_inPackets.emplace_back(transfer.begin() + static_cast<std::ptrdiff_t>(offset),
                               transfer.begin() +
                                   static_cast<std::ptrdiff_t>(std::min(offset + packetSize, transfer.size())));
    if (transfer.empty() || (m_spec.inZeroPacket && transfer.size() % packetSize == 0))
      m_inPackets.emplace_back();
  } else {
    m_bulkQueue.push_back(std::move(transfer));
  }
  Deliver(*m_pluggings.back());
}

// Unplugging does not empty these queues, so without this call undelivered answers would go to the
// host after the next Plug. Packets already gathered in a waiting URB stay there.
void CEmulatedUsbDevice::ClearBulkIn() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bulkQueue.clear();
  m_inPackets.clear();
}

void CEmulatedUsbDevice::QueueInterruptReport(const std::array<std::uint8_t, 16>& report) {
  QueueInterruptReport(std::vector<std::uint8_t>(report.begin(), report.end()));
}

// A report longer than the host's buffer ends that transfer with EOVERFLOW in Answer.
void CEmulatedUsbDevice::QueueInterruptReport(std::vector<std::uint8_t> report) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_plugged || m_pluggings.back()->gone)
    return;
  m_reportQueue.push_back(std::move(report));
  Deliver(*m_pluggings.back());
}

// An URB that got only full packets and still has room stays in flight with what it has. With a
// 2048-byte buffer and packets of 512 and 512 it waits at 1024 bytes, and the next answer's
// packets are added to it.
void CEmulatedUsbDevice::DeliverPackets(Plugging& plugging) {
  const std::size_t packetSize = std::max<std::size_t>(m_spec.bulkMaxPacket, 1);
  while (!m_inPackets.empty()) {
    Urb* urb = plugging.FirstPending(BulkIn);
    if (!urb)
      return;
    // The URB gathers packets until one is short or its buffer is full.
    std::vector<std::uint8_t>& gathered = urb->reply;
    const std::vector<std::uint8_t>& packet = m_inPackets.front();
    // With a 600-byte buffer the first 512-byte packet fits and the second would make 1024. The
    // URB ends with EOVERFLOW, and both the gathered bytes and this packet are lost; later packets
    // go to the next URB.
    if (gathered.size() + packet.size() > urb->bufferLength) {
      // More than the read has room for: the controller reports babble.
      plugging.Take(urb);
      plugging.Answer(urb, -EOVERFLOW, nullptr, 0);
      m_inPackets.pop_front();
      continue;
    }
    gathered.insert(gathered.end(), packet.begin(), packet.end());
    // Worked out before the pop below, which destroys the packet that the reference names.
    const bool ends = packet.size() < packetSize || gathered.size() == urb->bufferLength;
    m_inPackets.pop_front();
    if (ends) {
      plugging.Take(urb);
      // Moved out first because Answer assigns to the same reply vector and must not read from it.
      const std::vector<std::uint8_t> whole = std::move(gathered);
      plugging.Answer(urb, 0, whole.data(), whole.size());
    }
  }
}

// Needs m_mutex held. It runs both when data is queued and when an URB arrives, so whichever comes
// second completes the pair. What finds no partner stays queued.
void CEmulatedUsbDevice::Deliver(Plugging& plugging) {
  DeliverPackets(plugging);
  while (!m_bulkQueue.empty()) {
    Urb* urb = plugging.FirstPending(BulkIn);
    if (!urb)
      break;
    plugging.Take(urb);
    plugging.Answer(urb, 0, m_bulkQueue.front().data(), m_bulkQueue.front().size());
    // Popped only after Answer has copied the bytes.
    m_bulkQueue.pop_front();
  }
  // A loop of its own, so that reports get through even when bulk data is waiting for a read.
  while (!m_reportQueue.empty()) {
    Urb* urb = plugging.FirstPending(InterruptIn);
    if (!urb)
      break;
    plugging.Take(urb);
    plugging.Answer(urb, 0, m_reportQueue.front().data(), m_reportQueue.front().size());
    m_reportQueue.pop_front();
  }
}

CEmulatedUsbDevice::Counters CEmulatedUsbDevice::GetCounters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, so a test can look at it while the ioctl thread goes on
  // counting.
  return m_counters;
}

} // namespace UsbEmu
