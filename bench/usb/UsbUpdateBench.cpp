// The update over real USB, emulated by umockdev: the whole update of the carried image (the
// program's window in this process, the simulated instrument behind an emulated device) beside a
// plain libusb ping-pong through the same emulation, in one run. Both devices move the host
// controller's packets (bulk OUT in packets of 512 bytes, a bulk IN read ending at a short packet),
// and both hosts follow the same zero-length-packet setting (MORVIK_USB_ZERO_PACKET; off by
// default).
//
// The floor does the tool's work: a bulk OUT transfer of the tool's packet size, then a bulk IN
// transfer of the instrument's answer size (the commonest answer of the first update), both
// submitted together (the IN with the tool's 49152 bytes of room), round trip after round trip.
// The floor's device answers once a whole packet of the tool has come, as the instrument's
// firmware does. Measured twice: with libusb's events handled by a thread of their own that hands
// each round trip to the sending thread (what the tool's libusb source does: its event thread hands
// completions to the completion queue's thread), and by the sending thread itself (what a source
// whose descriptors joined the completion thread's wait could do). The difference is the price of
// the hand-over.
//
// Usage: usb_update_bench [ROUND_TRIPS]   (default 2000; needs a display: bench/usb/run.sh)

#include "bench/update/CToolkit.h"
#include "bench/update/FullUpdate.h"
#include "tests/libusb/emu/CEmulatedInstrument.h"
#include "tests/libusb/emu/CUsbTestbed.h"
#include "platform/libusb/LibUsbSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <libusb.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t PacketSize = 512;
constexpr std::size_t ReadRoom = 49152;
constexpr int FloorBus = 3;
constexpr int UpdateBus = 4;
constexpr int Samples = 5;
constexpr std::uint32_t WarmUp = 100;
constexpr std::uint32_t RebootDelayMs = 200;
constexpr std::uint8_t BulkOut = 0x01;
constexpr std::uint8_t BulkIn = 0x81;

// The echo device's end of the ping-pong, through a libusb context of its own.
class CPingPong {
public:
  bool Open() {
    if (libusb_init(&m_context) != 0)
      return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    for (ssize_t i = 0; i < count && !m_handle; ++i)
      if (libusb_get_bus_number(list[i]) == FloorBus && libusb_open(list[i], &m_handle) != 0)
        m_handle = nullptr;
    if (count >= 0)
      libusb_free_device_list(list, 1);
    return m_handle && libusb_claim_interface(m_handle, 0) == 0;
  }
  ~CPingPong() {
    if (m_handle) {
      libusb_release_interface(m_handle, 0);
      libusb_close(m_handle);
    }
    if (m_context)
      libusb_exit(m_context);
  }

  // Microseconds per round trip; negative when a transfer failed.
  double Measure(std::uint32_t roundTrips, bool handOver, std::size_t answerSize) {
    std::vector<std::uint8_t> out(PacketSize, 0x5A);
    std::vector<std::uint8_t> in(ReadRoom);
    libusb_transfer* write = libusb_alloc_transfer(0);
    libusb_transfer* read = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(write, m_handle, BulkOut, out.data(), static_cast<int>(out.size()), &CPingPong::OnDone,
                              this, 0);
    if (Platform::LibUsb::ZeroLengthPackets()) // as the tool sends a packet of whole USB packets
      write->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
    libusb_fill_bulk_transfer(read, m_handle, BulkIn, in.data(), static_cast<int>(in.size()), &CPingPong::OnDone, this,
                              0);
    std::atomic<bool> stop{false};
    std::thread events;
    if (handOver) {
      events = std::thread([&] {
        while (!stop)
          libusb_handle_events(m_context);
      });
    }
    bool failed = false;
    Clock::time_point start;
    for (std::uint32_t i = 0; i < WarmUp + roundTrips && !failed; ++i) {
      if (i == WarmUp)
        start = Clock::now();
      m_done = 0;
      libusb_submit_transfer(read);
      libusb_submit_transfer(write);
      if (handOver) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done == 2; });
      } else {
        while (m_done < 2)
          libusb_handle_events(m_context);
      }
      failed = read->status != LIBUSB_TRANSFER_COMPLETED || read->actual_length != static_cast<int>(answerSize);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / roundTrips;
    stop = true;
    if (events.joinable()) {
      libusb_interrupt_event_handler(m_context);
      events.join();
    }
    libusb_free_transfer(write);
    libusb_free_transfer(read);
    return failed ? -1 : us;
  }

private:
  static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
    auto* self = static_cast<CPingPong*>(transfer->user_data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    ++self->m_done;
    self->m_changed.notify_all();
  }

  libusb_context* m_context = nullptr;
  libusb_device_handle* m_handle = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<int> m_done{0};
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (!UsbEmu::CUsbTestbed::InWrapper()) {
    UsbEmu::CUsbTestbed::RunAgainInWrapper(argc, argv);
    std::fprintf(stderr, "cannot run under umockdev-wrapper (Debian package umockdev)\n");
    return 1;
  }
  const std::uint32_t roundTrips = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 2000;
  if (roundTrips == 0) {
    std::fprintf(stderr, "usage: usb_update_bench [ROUND_TRIPS]\n");
    return 2;
  }
  UsbEmu::CUsbTestbed testbed;

  // The floor's device: answers answerSize bytes to each whole packet of the tool's.
  UsbEmu::EmulatedDeviceSpec echoSpec;
  echoSpec.bus = FloorBus;
  echoSpec.packetize = true;
  echoSpec.bulkMaxPacket = PacketSize;
  echoSpec.sysfsManufacturer.clear(); // not the maker's: the tool leaves it alone
  UsbEmu::CEmulatedUsbDevice echo(testbed, echoSpec);
  std::size_t gathered = 0;
  std::atomic<std::size_t> answerSize{PacketSize};
  echo.SetBulkOutHandler([&](const std::uint8_t*, std::size_t length) {
    if (length == 0 && gathered == 0)
      return true; // a zero-length packet between messages
    gathered += length;
    if (length < PacketSize || gathered >= PacketSize) {
      gathered = 0;
      echo.QueueBulkIn(std::vector<std::uint8_t>(answerSize.load(), 0xA5));
    }
    return true;
  });
  echo.Plug();
  // The floor's device stays plugged in, on a bus of its own, while the updates run.
  CPingPong pingPong;
  if (!pingPong.Open()) {
    std::fprintf(stderr, "cannot open the emulated echo device\n");
    return 1;
  }
  Bench::CToolkit toolkit;
  if (!toolkit.Start(argc, argv)) {
    std::fprintf(stderr, "no display: run under Xvfb (bench/usb/run.sh)\n");
    return 1;
  }
  // The samples of the floor and of the update take turns: on a shared machine the load drifts,
  // and both should see the same.
  std::vector<double> handOver;
  std::vector<double> direct;
  std::vector<Bench::UpdateFigures> updates(Samples);
  int port = 0;
  for (auto& figures : updates) {
    Sim::SimInstrumentConfig config;
    config.maxPacketSize = PacketSize;
    config.rebootDelayMs = RebootDelayMs;
    UsbEmu::EmulatedDeviceSpec spec;
    spec.bus = UpdateBus;
    spec.port = ++port;
    spec.packetize = true;
    spec.bulkMaxPacket = PacketSize;
    std::unique_ptr<UsbEmu::CEmulatedInstrument> instrument;
    const bool ok = Bench::RunFullUpdate(
        [&] {
          instrument = std::make_unique<UsbEmu::CEmulatedInstrument>(testbed, config, spec);
          instrument->Plug();
          return true;
        },
        [&] {
          if (&figures == &updates.front()) {
            // The instrument's commonest answer: the floor's answer size from now on.
            std::map<std::size_t, unsigned> sizes;
            for (std::size_t size : instrument->Device().GetCounters().inAnswers)
              ++sizes[size];
            if (!sizes.empty())
              answerSize = std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->first;
          }
          instrument.reset();
        },
        PacketSize, figures);
    if (!ok)
      return 1;
    handOver.push_back(pingPong.Measure(roundTrips, true, answerSize));
    direct.push_back(pingPong.Measure(roundTrips, false, answerSize));
    if (handOver.back() < 0 || direct.back() < 0) {
      std::fprintf(stderr, "a transfer of the floor failed\n");
      return 1;
    }
  }
  const double floorHandOver = Median(handOver);
  const double floorDirect = Median(direct);
  std::printf("zero-length packets after whole packets: %s\n", Platform::LibUsb::ZeroLengthPackets() ? "on" : "off");
  std::printf("libusb floor through the packetizing emulation: bulk OUT %zu bytes + bulk IN %zu bytes (median of %d x "
              "%u round trips)\n",
              PacketSize, answerSize.load(), Samples, roundTrips);
  std::printf("  events on their own thread, handed to the sender: %8.1f us/round trip\n", floorHandOver);
  std::printf("  events handled by the sending thread itself:      %8.1f us/round trip\n", floorDirect);
  std::sort(updates.begin(), updates.end(), [](const auto& a, const auto& b) { return a.transferMs < b.transferMs; });
  const Bench::UpdateFigures& median = updates[updates.size() / 2];
  const double perRoundTrip = median.roundTrips ? median.transferMs * 1000.0 / median.roundTrips : 0;
  std::printf("\nWhole update of the carried image over the emulation, %zu-byte packets (median of %d; restarts take "
              "%u ms):\n",
              PacketSize, Samples, RebootDelayMs);
  std::printf("  total %.1f ms, transfer %.1f ms for %u round trips: %.1f us/round trip\n", median.totalMs,
              median.transferMs, median.roundTrips, perRoundTrip);
  std::printf("  ratio to the floor with hand-over: %.2f; to the floor without: %.2f\n", perRoundTrip / floorHandOver,
              perRoundTrip / floorDirect);
  return 0;
}
