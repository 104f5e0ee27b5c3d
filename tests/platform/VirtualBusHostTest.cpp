// The host side of the virtual USB bus against a simulated device and a scripted raw peer.

#include "platform/CompletionQueue.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceInterfaces.h"
#include "sim/CRawBusEnd.h"
#include "sim/CSimUSBDevice.h"
#include "tests/support/CTempBusRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace Platform;
using TestSupport::BusTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Guid Generic{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};
const char* const GenericFolder = "c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4";
constexpr std::uint32_t WaitMs = 5000;

// Reads members by index until GetMember fails, then checks that the failure was the end of the
// list and not another error. A failed Open gives one made-up entry, so a test that expects an
// empty list cannot pass because of it.
std::vector<std::string> List(const Guid& interfaceClass) {
  auto list = DeviceInterfaceList::Open(interfaceClass);
  std::vector<std::string> paths;
  if (!list)
    return {"(listing failed)"};
  std::string path;
  for (std::size_t i = 0; list->GetMember(i, path); ++i)
    paths.push_back(path);
  EXPECT_EQ(GetLastError(), Error::NoMoreItems);
  return paths;
}

// Keeps a copy of each bulk transfer in order of arrival. The mutex guards the list, and Received
// copies it under the lock, so a test can look while transfers still come in.
class RecordingHandler : public Sim::CSimBulkHandler {
public:
  std::int32_t OnBulkOut(Sim::CSimUSBDevice&, const std::uint8_t* data, std::size_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.emplace_back(data, data + length);
    return 0;
  }
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

private:
  std::mutex mutex;
  std::vector<Bytes> received;
};

// A device plugged into a private bus, opened for overlapped I/O and bound to a queue.
class BoundDevice : public TestSupport::BusTest {
protected:
  // Given to the queue when the file is bound, and expected back in each completion packet of that
  // file.
  static constexpr std::uintptr_t Key = 5;

  // The handler is set before plugging in so that no transfer can miss it. The path is opened only
  // once the device is there, and the file must be open before it can be bound.
  void SetUp() override {
    m_device.SetBulkHandler(&m_handler);
    ASSERT_TRUE(m_device.Plug());
    m_file = OpenDevice(m_device.GetPath(), OpenMode::Overlapped);
    ASSERT_NE(m_file, InvalidDevice);
    m_queue = CreateCompletionQueue();
    ASSERT_NE(m_queue, InvalidCompletionQueue);
    ASSERT_TRUE(BindToCompletionQueue(m_queue, m_file, Key));
  }
  // An ASSERT in SetUp may leave either handle invalid, and a test may have closed the file
  // itself, hence the checks. The file goes before the queue it is bound to.
  void TearDown() override {
    if (m_file != InvalidDevice)
      CloseDevice(m_file);
    if (m_queue != InvalidCompletionQueue)
      CloseCompletionQueue(m_queue);
    m_device.Unplug();
  }

  // Starts an overlapped read of up to capacity bytes into m_buffer.
  void StartRead(Overlapped& overlapped, std::size_t capacity = 64) {
    overlapped.Reset();
    // The pending read writes into this storage, so only one read may be outstanding at a time: a
    // second assign would clear or move the buffer under the first.
    m_buffer.assign(capacity, 0);
    EXPECT_FALSE(ReadDevice(m_file, m_buffer.data(), capacity, &overlapped, nullptr));
    // False together with IoPending is the normal start of an overlapped operation; its outcome
    // comes later through the queue.
    EXPECT_EQ(GetLastError(), Error::IoPending);
  }

  Sim::CSimUSBDevice m_device{Generic, "dev0"};
  RecordingHandler m_handler;
  DeviceHandle m_file = InvalidDevice;
  CompletionQueueHandle m_queue = InvalidCompletionQueue;
  Bytes m_buffer;
};

} // namespace

// ---- listing ------------------------------------------------------------------------------

TEST_F(BusTest, ListsDeviceSocketsInBytewiseOrderAndNothingElse) {
  EXPECT_TRUE(List(Generic).empty()); // no class folder yet: empty, not a failure
  EXPECT_EQ(Generic.ToString(), GenericFolder);

  Sim::CSimUSBDevice lower(Generic, "b"), upper(Generic, "B"), dashed(Generic, "a-1");
  ASSERT_TRUE(lower.Plug());
  ASSERT_TRUE(upper.Plug());
  ASSERT_TRUE(dashed.Plug());
  const std::string folder = m_bus.GetPath() + "/" + GenericFolder;
  std::ofstream(folder + "/zz-plain-file") << "not a socket";
  std::filesystem::create_directory(folder + "/subfolder");

  // Bytewise order compares the character codes: B is 0x42, a is 0x61 and b is 0x62, so the
  // capital comes first. The plain file and the subfolder are left out.
  EXPECT_EQ(List(Generic), (std::vector<std::string>{folder + "/B", folder + "/a-1", folder + "/b"}));
  EXPECT_EQ(lower.GetPath(), folder + "/b");

  lower.Unplug();
  EXPECT_EQ(List(Generic), (std::vector<std::string>{folder + "/B", folder + "/a-1"}));
}

TEST_F(BusTest, ABusThatOthersCouldWriteToListsNothing) {
  namespace fs = std::filesystem;
  Sim::CSimUSBDevice device(Generic, "dev0");
  ASSERT_TRUE(device.Plug());
  // Shows that the device is listed under the original modes, so an empty list below can only come
  // from the changed mode.
  ASSERT_EQ(List(Generic).size(), 1u);

  const fs::path root = m_bus.GetPath();
  const fs::path folder = root / GenericFolder;
  // In octal the modes are 0750 and 0701 on the root, 0770 and 0702 on the class folder. The two
  // root cases grant no write permission at all and still must hide the device.
  struct Case {
    fs::path where;
    fs::perms mode;
  } cases[] = {
      {root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {root, fs::perms::owner_all | fs::perms::others_exec},
      {folder, fs::perms::owner_all | fs::perms::group_all},
      {folder, fs::perms::owner_all | fs::perms::others_write},
  };
  for (const Case& c : cases) {
    fs::permissions(c.where, c.mode);
    EXPECT_TRUE(List(Generic).empty()) << c.where << " " << static_cast<int>(c.mode);
    // Back to 0700, so that each case differs from an accepted bus in one place only.
    fs::permissions(c.where, fs::perms::owner_all);
  }
  // The device was never replugged: permissions are judged anew at each listing.
  EXPECT_EQ(List(Generic).size(), 1u);
}

// ---- opening --------------------------------------------------------------------------------

TEST_F(BusTest, ADeviceHeldByAnotherConnectionIsAccessDenied) {
  Sim::CSimUSBDevice device(Generic, "dev0");
  ASSERT_TRUE(device.Plug());
  DeviceHandle first = OpenDevice(device.GetPath(), OpenMode::Plain);
  ASSERT_NE(first, InvalidDevice);

  // The first handle is still open. Asking for the other open mode makes no difference to the
  // refusal.
  EXPECT_EQ(OpenDevice(device.GetPath(), OpenMode::Overlapped), InvalidDevice);
  EXPECT_EQ(GetLastError(), Error::AccessDenied);

  CloseDevice(first);
  // Identification closes the device and the port opens it at once: that must not be busy.
  for (int round = 0; round < 20; ++round) {
    DeviceHandle again = OpenDevice(device.GetPath(), OpenMode::Plain);
    ASSERT_NE(again, InvalidDevice) << round;
    CloseDevice(again);
  }
  DeviceHandle again = OpenDevice(device.GetPath(), OpenMode::Plain);
  EXPECT_NE(again, InvalidDevice);
  CloseDevice(again);

  EXPECT_EQ(OpenDevice(m_bus.GetPath() + "/" + GenericFolder + "/absent", OpenMode::Plain), InvalidDevice);
  // The system's own errno comes through as the error code when no socket has that name.
  EXPECT_EQ(GetLastError(), static_cast<ErrorCode>(ENOENT));
}

// A device served by a scripted raw peer, which has accepted the host and said OPENED.
class RawPeer : public TestSupport::BusTest {
protected:
  // Builds by hand what a simulated device would set up: an owner-only class folder with a
  // listening socket in it. The open runs on a second thread because this one has to accept the
  // connection and send the OPENED datagram, op 0x82.
  void SetUp() override {
    namespace fs = std::filesystem;
    const std::string folder = m_bus.GetPath() + "/" + GenericFolder;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    peer = Sim::CRawBusEnd::Listen(folder + "/raw");
    ASSERT_TRUE(peer);
    std::thread opener([&] { file = OpenDevice(folder + "/raw", OpenMode::Overlapped); });
    const bool accepted = peer->Accept(WaitMs) && peer->Send({0x82, 0, 0, 0, 0, 0, 0, 0});
    // Joined before any ASSERT, since leaving the function with a joinable thread would terminate
    // the program. The join also makes the value written to file visible here.
    opener.join();
    ASSERT_TRUE(accepted);
    ASSERT_NE(file, InvalidDevice);
  }

  // The host writes two bytes; returns the request as the peer received it.
  Bytes StartWrite(Overlapped& write) {
    write.Reset();
    const std::uint8_t data[2] = {0x51, 0x52};
    EXPECT_FALSE(WriteDevice(file, data, sizeof data, &write, nullptr));
    Bytes request;
    // Once this returns, the request has crossed the bus, so the caller can answer it by its tag.
    EXPECT_TRUE(peer->Receive(request, WaitMs));
    return request;
  }
  // The peer answers that write and leaves the bus at once, with whatever the host sent after
  // it never read.
  void AnswerWriteAndLeave(const Bytes& request) {
    // Eight header bytes and the two data bytes; the tag read below lies within them.
    ASSERT_EQ(request.size(), 10u);
    // Op 0x81 is a reply. It repeats the request's tag from bytes 4 to 7, then carries a zero
    // status and the count of bytes taken, 2, both as 32-bit little-endian numbers.
    ASSERT_TRUE(peer->Send({0x81, 0, 0, 0, request[4], request[5], request[6], request[7], 0, 0, 0, 0, 2, 0, 0, 0}));
    // Destroying the peer closes its end of the connection.
    peer.reset();
  }

  std::unique_ptr<Sim::CRawBusEnd> peer;
  DeviceHandle file = InvalidDevice;
};

// ---- the wire, byte for byte ----------------------------------------------------------------

TEST_F(RawPeer, HostSpeaksTheWireFormatAndDropsMalformedDatagrams) {

  // The tag that pairs a reply with its request sits in bytes 4 to 7. The reply helper puts it in
  // the same place and appends the tail after the eight-byte header, so a six-byte tail makes a
  // datagram of 14 bytes.
  auto tagOf = [](const Bytes& d) { return Bytes(d.begin() + 4, d.begin() + 8); };
  auto reply = [](const Bytes& tag, Bytes tail) {
    Bytes d(8 + tail.size(), 0);
    d[0] = 0x81;
    std::copy(tag.begin(), tag.end(), d.begin() + 4);
    std::copy(tail.begin(), tail.end(), d.begin() + 8);
    return d;
  };

  // IOCTL: code, output capacity, input.
  std::uint8_t output[2] = {};
  std::size_t returned = 0;
  bool ok = false;
  // DeviceIoControl returns only when its reply has come, and this thread has to send that reply.
  std::thread ioctl([&] {
    const std::uint8_t input = 0xAA;
    ok = DeviceIoControl(file, 0x2220D0, &input, 1, output, sizeof output, &returned);
  });
  Bytes request;
  ASSERT_TRUE(peer->Receive(request, WaitMs));
  // 8 header bytes, 4 for the code, 4 for the output capacity and 1 of input make 17.
  ASSERT_EQ(request.size(), 17u);
  const Bytes tag = tagOf(request);
  EXPECT_NE(tag, (Bytes{0, 0, 0, 0}));
  // Numbers travel with the low byte first: code 0x2220D0 becomes D0 20 22 00 and the capacity 2
  // becomes 02 00 00 00.
  EXPECT_EQ(request,
            (Bytes{0x01, 0, 0, 0, tag[0], tag[1], tag[2], tag[3], 0xD0, 0x20, 0x22, 0x00, 0x02, 0, 0, 0, 0xAA}));
  // Malformed datagrams first: short, empty, unknown op, a reply to no request, a reply
  // without its status. None of them may disturb the request that waits.
  ASSERT_TRUE(peer->Send({0x81, 0, 0}));
  ASSERT_TRUE(peer->Send({0x99, 0, 0, 0, tag[0], tag[1], tag[2], tag[3], 0, 0, 0, 0}));
  ASSERT_TRUE(peer->Send(reply({0x77, 0x77, 0, 0}, {0, 0, 0, 0, 1, 2})));
  // The right tag but one status byte instead of four: taking it as the answer would end the
  // request too early.
  ASSERT_TRUE(peer->Send(reply(tag, {0})));
  // The valid reply: a zero status, then the two output bytes.
  ASSERT_TRUE(peer->Send(reply(tag, {0, 0, 0, 0, 0x34, 0x12})));
  // ok, returned and output are written by the other thread and may be read only after the join.
  ioctl.join();
  EXPECT_TRUE(ok);
  ASSERT_EQ(returned, 2u);
  EXPECT_EQ(output[0], 0x34);
  EXPECT_EQ(output[1], 0x12);

  // BULK_OUT and BULK_IN, overlapped, completing on the queue.
  CompletionQueueHandle queue = CreateCompletionQueue();
  ASSERT_TRUE(BindToCompletionQueue(queue, file, 9));
  Overlapped write, read;
  write.Reset();
  const std::uint8_t data[3] = {0x10, 0x20, 0x30};
  EXPECT_FALSE(WriteDevice(file, data, sizeof data, &write, nullptr));
  EXPECT_EQ(GetLastError(), Error::IoPending);
  ASSERT_TRUE(peer->Receive(request, WaitMs));
  // The tag bytes are compared with themselves, as the test cannot know their value; op, padding
  // and payload are what this checks.
  EXPECT_EQ(request, (Bytes{0x02, 0, 0, 0, request[4], request[5], request[6], request[7], 0x10, 0x20, 0x30}));
  // A write's reply carries the number of bytes taken after the status, here 3, which becomes
  // packet.transferred.
  ASSERT_TRUE(peer->Send(reply(tagOf(request), {0, 0, 0, 0, 3, 0, 0, 0})));

  CompletionPacket packet;
  ASSERT_TRUE(WaitForCompletion(queue, packet, WaitMs));
  EXPECT_EQ(packet.key, 9u);
  EXPECT_EQ(packet.overlapped, &write);
  EXPECT_EQ(packet.transferred, 3u);

  read.Reset();
  std::uint8_t in[4] = {};
  EXPECT_FALSE(ReadDevice(file, in, sizeof in, &read, nullptr));
  ASSERT_TRUE(peer->Receive(request, WaitMs));
  // A read request has no payload, only its capacity, 4, as a 32-bit number.
  EXPECT_EQ(request, (Bytes{0x03, 0, 0, 0, request[4], request[5], request[6], request[7], 4, 0, 0, 0}));
  // A transfer larger than the read's capacity must not overflow it.
  ASSERT_TRUE(peer->Send(reply(tagOf(request), {0, 0, 0, 0, 1, 2, 3, 4, 5})));
  // False also stands for an operation that completed with an error. The packet is filled in all
  // the same, and its overlapped pointer tells this apart from a timeout, which leaves it null.
  EXPECT_FALSE(WaitForCompletion(queue, packet, WaitMs));
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(GetLastError(), static_cast<ErrorCode>(EMSGSIZE));

  // A refused request carries the device's errno.
  read.Reset();
  EXPECT_FALSE(ReadDevice(file, in, sizeof in, &read, nullptr));
  ASSERT_TRUE(peer->Receive(request, WaitMs));
  ASSERT_TRUE(peer->Send(reply(tagOf(request), {EPIPE, 0, 0, 0})));
  EXPECT_FALSE(WaitForCompletion(queue, packet, WaitMs));
  EXPECT_EQ(GetLastError(), static_cast<ErrorCode>(EPIPE));
  // Starts at a value the call cannot leave by chance, so the zero below shows that it was
  // written.
  std::size_t moved = 99;
  // The packet has already been collected, yet the operation keeps its outcome and can be asked
  // again.
  EXPECT_FALSE(GetOverlappedResult(file, &read, &moved, false));
  EXPECT_EQ(GetLastError(), static_cast<ErrorCode>(EPIPE));
  EXPECT_EQ(moved, 0u);

  // The interrupt announcement sets the registered event.
  EventHandle event = CreateEvent(false, false);
  // Registering waits for the device's reply too, so it needs a thread of its own.
  std::thread registering([&] { ok = RegisterDeviceEvent(file, 0x222000, event); });
  ASSERT_TRUE(peer->Receive(request, WaitMs));
  // 8 header bytes, the code, a capacity of 0 and four bytes of input. Only the code and capacity
  // are compared below.
  ASSERT_EQ(request.size(), 20u);
  EXPECT_EQ(Bytes(request.begin() + 8, request.begin() + 16), (Bytes{0x00, 0x20, 0x22, 0x00, 0, 0, 0, 0}));
  ASSERT_TRUE(peer->Send(reply(tagOf(request), {0, 0, 0, 0})));
  registering.join();
  EXPECT_TRUE(ok);
  // An announcement answers no request, so its tag is zero.
  ASSERT_TRUE(peer->Send({0x84, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(WaitForCompletion(queue, packet, 50)); // drains the socket; nothing completes
  // The result is the index of the event that was set; with one event in the array that is 0.
  EXPECT_EQ(WaitForAnyEvent(&event, 1, WaitMs), 0u);

  // Closing ends the connection for the device.
  CloseDevice(file);
  // The peer sees the hang-up although the queue is still open: closing the file alone ends the
  // connection.
  EXPECT_TRUE(peer->WaitForHangUp(WaitMs));
  CloseCompletionQueue(queue);
  CloseEvent(event);
}

// ---- completions ----------------------------------------------------------------------------

TEST_F(BoundDevice, ReadsAndWritesCompleteOnTheQueueWithTheirKey) {
  Overlapped write, read;
  write.Reset();
  const std::uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(WriteDevice(m_file, hello, sizeof hello, &write, nullptr));
  EXPECT_EQ(GetLastError(), Error::IoPending);
  // Expected however fast the device answers: the operation stays pending until its completion is
  // collected below.
  EXPECT_TRUE(write.IsPending());

  CompletionPacket packet;
  ASSERT_TRUE(WaitForCompletion(m_queue, packet, WaitMs));
  EXPECT_EQ(packet.key, Key);
  EXPECT_EQ(packet.overlapped, &write);
  EXPECT_EQ(packet.transferred, 5u);
  EXPECT_FALSE(write.IsPending());
  EXPECT_EQ(m_handler.Received(), (std::vector<Bytes>{Bytes(hello, hello + 5)}));

  StartRead(read);
  std::size_t moved = 0;
  // With wait false the call reports at once that the read is unfinished; the device has had
  // nothing to send so far.
  EXPECT_FALSE(GetOverlappedResult(m_file, &read, &moved, false));
  EXPECT_EQ(GetLastError(), Error::IoIncomplete);
  m_device.QueueBulkIn({1, 2, 3});
  ASSERT_TRUE(WaitForCompletion(m_queue, packet, WaitMs));
  EXPECT_EQ(packet.key, Key);
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(packet.transferred, 3u);
  EXPECT_TRUE(GetOverlappedResult(m_file, &read, &moved, false));
  EXPECT_EQ(moved, 3u);
  // The buffer holds 64 bytes, but only the first packet.transferred of them belong to the
  // transfer.
  EXPECT_EQ(Bytes(m_buffer.begin(), m_buffer.begin() + 3), (Bytes{1, 2, 3}));
}

TEST_F(BoundDevice, AWriteCollectedByItsCallerIsNotPosted) {
  Overlapped write;
  // Passing false keeps this operation off the queue, so its caller must collect it with
  // GetOverlappedResult, which here blocks until it is done.
  write.Reset(false);
  const std::uint8_t byte = 0x42;
  EXPECT_FALSE(WriteDevice(m_file, &byte, 1, &write, nullptr));
  std::size_t moved = 0;
  EXPECT_TRUE(GetOverlappedResult(m_file, &write, &moved, true));
  EXPECT_EQ(moved, 1u);
  CompletionPacket packet;
  // The write is complete by now, so a packet for it would show up within these 50 ms. The null
  // pointer and Timeout prove that nothing was posted.
  EXPECT_FALSE(WaitForCompletion(m_queue, packet, 50));
  EXPECT_EQ(packet.overlapped, nullptr);
  EXPECT_EQ(GetLastError(), Error::Timeout);
}

TEST_F(BoundDevice, CancelCompletesOutstandingOperationsWithAbort) {
  Overlapped read;
  StartRead(read);
  // The cancelled read still yields a packet, with its key and pointer. Collecting it is what
  // frees read and m_buffer for the next StartRead.
  ASSERT_TRUE(CancelIo(m_file));
  CompletionPacket packet;
  EXPECT_FALSE(WaitForCompletion(m_queue, packet, WaitMs));
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(packet.key, Key);
  EXPECT_EQ(GetLastError(), Error::OperationAborted);

  // The transfer queued afterwards goes to the next read, not to the cancelled one.
  m_device.QueueBulkIn({7});
  StartRead(read);
  ASSERT_TRUE(WaitForCompletion(m_queue, packet, WaitMs));
  EXPECT_EQ(packet.transferred, 1u);
  EXPECT_EQ(m_buffer[0], 7);
}

TEST_F(BoundDevice, ClosingCompletesOutstandingOperationsWithAbort) {
  Overlapped read;
  StartRead(read);
  ASSERT_TRUE(CloseDevice(m_file));
  // Keeps TearDown from closing the handle a second time. The queue is still open and delivers the
  // abort after its file is gone.
  m_file = InvalidDevice;
  CompletionPacket packet;
  EXPECT_FALSE(WaitForCompletion(m_queue, packet, WaitMs));
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(GetLastError(), Error::OperationAborted);
}

TEST_F(BoundDevice, UnpluggingCompletesOutstandingOperationsWithNoDevice) {
  Overlapped read;
  StartRead(read);
  m_device.Unplug();
  CompletionPacket packet;
  EXPECT_FALSE(WaitForCompletion(m_queue, packet, WaitMs));
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(GetLastError(), static_cast<ErrorCode>(ENODEV));

  // Later requests fail at once.
  read.Reset();
  // The failure is reported by the call itself instead of IoPending, so no packet is to be
  // expected for this read.
  EXPECT_FALSE(ReadDevice(m_file, m_buffer.data(), m_buffer.size(), &read, nullptr));
  EXPECT_EQ(GetLastError(), Error::DeviceGone);
  std::uint8_t out[2];
  EXPECT_FALSE(DeviceIoControl(m_file, 0x2220D0, nullptr, 0, out, 2, nullptr));
  EXPECT_EQ(GetLastError(), Error::DeviceGone);
}

TEST_F(BoundDevice, InterruptReportsSetTheEventWhileRequestsRunOnSeveralThreads) {
  std::atomic<bool> stop{false};
  // Something has to keep waiting on the queue while the other threads make their requests. The
  // wait has no time limit, so this loop sees stop only after a packet wakes it.
  std::thread completions([&] {
    CompletionPacket packet;
    while (!stop)
      WaitForCompletion(m_queue, packet, WaitForever);
  });

  EventHandle event = CreateEvent(false, false);
  ASSERT_TRUE(RegisterDeviceEvent(m_file, 0x222000, event));
  m_device.QueueInterruptReport({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_EQ(WaitForAnyEvent(&event, 1, WaitMs), 0u);

  std::uint8_t report[16] = {};
  std::size_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(m_file, 0x22200C, nullptr, 0, report, sizeof report, &returned));
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(report[15], 16);
  // Only one report was queued. Asking again succeeds with zero bytes instead of failing or
  // waiting.
  ASSERT_TRUE(DeviceIoControl(m_file, 0x22200C, nullptr, 0, report, sizeof report, &returned));
  EXPECT_EQ(returned, 0u);

  // Several threads waiting for their replies on one connection each get their own.
  auto asker = [&] {
    for (int i = 0; i < 50; ++i) {
      // Filled with 0xFF so that a reply which never reached this buffer fails the check on
      // number[0].
      std::uint8_t number[2] = {0xFF, 0xFF};
      std::size_t n = 0;
      EXPECT_TRUE(DeviceIoControl(m_file, 0x2220D0, nullptr, 0, number, 2, &n));
      EXPECT_EQ(n, 2u);
      EXPECT_EQ(number[0], 0);
    }
  };
  // Two threads with 50 requests each put 100 requests on one connection, mixed in any order,
  // while the third thread waits on the queue.
  std::thread a(asker), b(asker);
  a.join();
  b.join();

  ASSERT_TRUE(UnregisterDeviceEvent(m_file, 0x222004, event));
  // Set before the empty packet is posted: the other way round, the thread could wake, find stop
  // still false and wait forever. It must be joined before TearDown closes the queue.
  stop = true;
  PostCompletion(m_queue, CompletionPacket{});
  completions.join();
  CloseEvent(event);
}

// A device that answers a request and at once leaves the bus, with a later request of the host
// still unread on its side: the answer it sent must still arrive. (The kernel reports the
// connection reset before the datagrams already queued for the host.)
TEST_F(RawPeer, AnAnswerSentJustBeforeTheDeviceLeavesStillArrives) {
  CompletionQueueHandle queue = CreateCompletionQueue();
  ASSERT_TRUE(BindToCompletionQueue(queue, file, 3));

  Overlapped write, read;
  // The order matters: the write reaches the peer, the read is sent while the peer is still there,
  // and only then does the peer answer the write and leave.
  const Bytes request = StartWrite(write);
  read.Reset();
  std::uint8_t in[8];
  EXPECT_FALSE(ReadDevice(file, in, sizeof in, &read, nullptr));
  AnswerWriteAndLeave(request); // the read stays unread

  CompletionPacket packet;
  // The write's answer must come out first and as a success; only after it may the loss of the
  // device end the read.
  ASSERT_TRUE(WaitForCompletion(queue, packet, WaitMs)) << SystemErrorText(GetLastError());
  EXPECT_EQ(packet.overlapped, &write);
  EXPECT_EQ(packet.transferred, 2u);
  EXPECT_FALSE(WaitForCompletion(queue, packet, WaitMs));
  EXPECT_EQ(packet.overlapped, &read);
  EXPECT_EQ(GetLastError(), Error::DeviceGone);
  CloseDevice(file);
  CloseCompletionQueue(queue);
}

// The same when the host only learns of the leaving as it sends its next request.
TEST_F(RawPeer, AnAnswerSentJustBeforeTheDeviceLeavesSurvivesTheNextRequest) {
  CompletionQueueHandle queue = CreateCompletionQueue();
  ASSERT_TRUE(BindToCompletionQueue(queue, file, 3));

  Overlapped write, read;
  // Unlike the test above, the peer is gone before the host sends the read, so the sending itself
  // can discover the loss.
  AnswerWriteAndLeave(StartWrite(write));

  // Nobody has read the answer yet when the next request finds the device gone.
  read.Reset();
  std::uint8_t in[8];
  // Only the false result is checked, not the error. What counts is that this failed request does
  // not throw away the write's answer, still waiting to be received.
  EXPECT_FALSE(ReadDevice(file, in, sizeof in, &read, nullptr));
  CompletionPacket packet;
  ASSERT_TRUE(WaitForCompletion(queue, packet, WaitMs)) << SystemErrorText(GetLastError());
  EXPECT_EQ(packet.overlapped, &write);
  EXPECT_EQ(packet.transferred, 2u);
  CloseDevice(file);
  CloseCompletionQueue(queue);
}
