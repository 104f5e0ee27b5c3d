// The device side of the bus, checked byte for byte from a raw host end.

#include "sim/CRawBusEnd.h"
#include "sim/CSimUSBDevice.h"
#include "tests/support/CTempBusRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <mutex>

using Bytes = std::vector<std::uint8_t>;
using TestSupport::BusTest;

namespace {

// Its lower-case text form, c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4, is the class folder's name. Two
// tests below spell that path out literally, so a change here has to be made there too.
const Platform::Guid Generic{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};
constexpr int WaitMs = 5000;

// The first message a host gets once it is accepted. It arrives unasked, so every test that
// connects by itself has to read it, or the 0x83 of a refused connection, before anything else.
const Bytes Opened{0x82, 0, 0, 0, 0, 0, 0, 0};

// Numbers are little-endian: code 0x222100 becomes 00 21 22 00. Only the low 16 bits of the
// capacity are written, so a test cannot ask for more than 65535 bytes, and the tag has to fit in
// one byte.
Bytes Ioctl(std::uint8_t tag, std::uint32_t code, std::uint32_t capacity, Bytes input = {}) {
  Bytes d{0x01,
          0,
          0,
          0,
          tag,
          0,
          0,
          0,
          std::uint8_t(code),
          std::uint8_t(code >> 8),
          std::uint8_t(code >> 16),
          std::uint8_t(code >> 24),
          std::uint8_t(capacity),
          std::uint8_t(capacity >> 8),
          0,
          0};
  d.insert(d.end(), input.begin(), input.end());
  return d;
}

// The tag repeats the request's, which is how an answer is matched to its request. Only the low
// byte of the status is written, which is enough for 0 and the small errno values used here.
Bytes Reply(std::uint8_t tag, std::int32_t status, Bytes data = {}) {
  Bytes d{0x81, 0, 0, 0, tag, 0, 0, 0, std::uint8_t(status), 0, 0, 0};
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

class Echo : public Sim::CSimBulkHandler {
public:
  // The returned value becomes the status of the host's write: a first byte of 0xEE makes it EPIPE
  // and queues nothing. Anything else is queued for a later bulk read. It needs at least one byte,
  // because data[0] is read straight away.
  std::int32_t OnBulkOut(Sim::CSimUSBDevice& device, const std::uint8_t* data, std::size_t length) override {
    if (data[0] == 0xEE)
      return EPIPE;
    device.QueueBulkIn(Bytes(data, data + length));
    return 0;
  }
};

class SimDevice : public BusTest {
protected:
  void SetUp() override {
    // Set before plugging, so the handler is in place before a host can connect.
    m_device.SetBulkHandler(&m_echo);
    ASSERT_TRUE(m_device.Plug());
    m_host = Sim::CRawBusEnd::Connect(m_device.GetPath());
    ASSERT_TRUE(m_host);
    Bytes first;
    ASSERT_TRUE(m_host->Receive(first, WaitMs));
    // Taking the opening message here means that the next thing Ask receives is the answer to its
    // own request.
    ASSERT_EQ(first, Opened);
  }
  // Takes whatever message comes next and does not look at the tag, so an unasked announcement or
  // the answer to an earlier request would be returned as well; several tests rely on this to
  // check order. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
  Bytes Ask(const Bytes& request) {
    EXPECT_TRUE(m_host->Send(request));
    Bytes answer;
    EXPECT_TRUE(m_host->Receive(answer, WaitMs));
    return answer;
  }

  // Declared before the device, which is given its address: members are destroyed in reverse
  // order, so the host end goes first, then the device, then the handler.
  Echo m_echo;
  Sim::CSimUSBDevice m_device{Generic, "sim0"};
  std::unique_ptr<Sim::CRawBusEnd> m_host;
};

} // namespace

TEST_F(BusTest, PluggingLeavesOnlyTheNamedSocketAndReplacesAStaleOne) {
  namespace fs = std::filesystem;
  const fs::path folder = m_bus.GetPath() + "/c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  // An ordinary file, not a socket, occupies the name, so plugging has to clear it away before its
  // own socket can stand there.
  std::ofstream((folder / "sim0").string()) << "stale";

  Sim::CSimUSBDevice device(Generic, "sim0");
  ASSERT_TRUE(device.Plug());
  std::vector<std::string> names;
  // The iterator also lists names that start with a dot, so a hidden helper file left in the
  // folder would fail the comparison.
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"sim0"});
  EXPECT_TRUE(fs::is_socket(folder / "sim0"));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  device.Unplug();
  EXPECT_FALSE(fs::exists(folder / "sim0"));

  Sim::CSimUSBDevice badName(Generic, ".hidden");
  EXPECT_FALSE(badName.Plug());
}

TEST_F(SimDevice, ASecondConnectionIsBusyAndClosed) {
  // The connection itself succeeds because the fixture's host already holds the device only at the
  // protocol level; the refusal comes as a message, followed by the hang-up.
  auto second = Sim::CRawBusEnd::Connect(m_device.GetPath());
  ASSERT_TRUE(second);
  Bytes first;
  ASSERT_TRUE(second->Receive(first, WaitMs));
  EXPECT_EQ(first, (Bytes{0x83, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(second->WaitForHangUp(WaitMs));
  EXPECT_TRUE(m_device.IsHostConnected());
}

TEST_F(SimDevice, IdentityAnswers) {
  // Device descriptor: vendor 0x7A11, product 4 by default.
  EXPECT_EQ(Ask(Ioctl(1, 0x222100, 18, {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00})),
            Reply(1, 0, {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x11, 0x7A, 0x04, 0x00, 112, 0, 1, 2, 3, 1}));
  // Manufacturer string, in UTF-16LE, cut to what was asked.
  EXPECT_EQ(Ask(Ioctl(2, 0x2220C0, 1)), Reply(2, 0, {1}));
  // The descriptor's first byte keeps the full length even when the answer is cut: 0x14 is 20, two
  // header bytes plus nine UTF-16 characters, of which the six bytes asked for hold only "Mo".
  EXPECT_EQ(Ask(Ioctl(3, 0x222100, 255, {0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0x06, 0x00})),
            Reply(3, 0, {0x14, 0x03, 'M', 0, 'o', 0}));
  EXPECT_EQ(Ask(Ioctl(4, 0x222100, 4, {0x80, 0x06, 0x00, 0x03, 0x09, 0x04, 0xFF, 0x00})),
            Reply(4, 0, {4, 3, 0x09, 0x04}));
  // Interface number, vendor requests to device and interface.
  EXPECT_EQ(Ask(Ioctl(5, 0x2220D0, 2)), Reply(5, 0, {0, 0}));
  EXPECT_EQ(Ask(Ioctl(6, 0x222100, 2, {0xC0, 4, 0, 0, 0, 0, 2, 0})), Reply(6, 0, {112, 0}));
  EXPECT_EQ(Ask(Ioctl(7, 0x222100, 4, {0xC0, 8, 0, 0, 0, 0, 4, 0})), Reply(7, 0, {0x00, 0x10, 0, 0}));
  EXPECT_EQ(Ask(Ioctl(8, 0x222100, 2, {0xC1, 9, 0, 0, 0, 0, 2, 0})), Reply(8, 0, {0, 0}));
  // The output capacity limits the answer as much as wLength does.
  EXPECT_EQ(Ask(Ioctl(9, 0x222100, 1, {0xC0, 5, 0, 0, 0, 0, 2, 0})), Reply(9, 0, {228}));
}

TEST_F(SimDevice, UnknownRequestsStallOrAreRefused) {
  // A well-formed control request that the device does not support stalls with EPIPE. An unknown
  // code or message kind, or a malformed body, gets EINVAL instead.
  EXPECT_EQ(Ask(Ioctl(1, 0x222100, 2, {0xC0, 0x42, 0, 0, 0, 0, 2, 0})), Reply(1, EPIPE));
  EXPECT_EQ(Ask(Ioctl(2, 0x222100, 2, {0x80, 0x06, 0x09, 0x03, 0x09, 0x04, 2, 0})), Reply(2, EPIPE));
  EXPECT_EQ(Ask(Ioctl(3, 0x222100, 2, {0xC1, 9, 0, 0, 7, 0, 2, 0})), Reply(3, EPIPE)); // other interface
  EXPECT_EQ(Ask(Ioctl(4, 0x123456, 2)), Reply(4, EINVAL));
  EXPECT_EQ(Ask(Ioctl(5, 0x222100, 2, {0xC0, 4})), Reply(5, EINVAL)); // setup too short
  EXPECT_EQ(Ask({0x7F, 0, 0, 0, 6, 0, 0, 0}), Reply(6, EINVAL));
  EXPECT_EQ(Ask({0x02, 0, 0, 0, 7, 0, 0, 0}), Reply(7, EINVAL)); // empty bulk transfer

  // Configured failures.
  m_device.SetControlReply(0xC0, 4, 0, Sim::SimReply::Stall());
  EXPECT_EQ(Ask(Ioctl(8, 0x222100, 2, {0xC0, 4, 0, 0, 0, 0, 2, 0})), Reply(8, EPIPE));
  // A configured reply takes the place of the built-in one for that code, here one byte instead of
  // the usual two, until ClearReplies brings the built-in answer back.
  m_device.SetIoctlReply(0x2220D0, Sim::SimReply::Bytes({9}));
  EXPECT_EQ(Ask(Ioctl(9, 0x2220D0, 2)), Reply(9, 0, {9}));
  m_device.ClearReplies();
  EXPECT_EQ(Ask(Ioctl(10, 0x2220D0, 2)), Reply(10, 0, {0, 0}));

  // A held request is answered only when cancelled, and a late one after its delay; each in turn.
  m_device.SetIoctlReply(0x2220C4, Sim::SimReply::Held());
  m_device.SetIoctlReply(0x2220C8, Sim::SimReply::Stall().After(50));
  // Sent without Ask, since no answer comes until the cancel. Request 12 being answered meanwhile
  // shows that a held request does not block later ones.
  ASSERT_TRUE(m_host->Send(Ioctl(11, 0x2220C4, 1)));
  EXPECT_EQ(Ask(Ioctl(12, 0x2220C8, 1)), Reply(12, EPIPE));
  // The cancel has its own tag, 13, and names its target, 11, in the body. The message that comes
  // back carries the target's tag.
  EXPECT_EQ(Ask({0x04, 0, 0, 0, 13, 0, 0, 0, 11, 0, 0, 0}), Reply(11, ECANCELED));
}

TEST_F(SimDevice, BulkTransfersGoThroughTheHandler) {
  // A write is answered with the number of bytes taken, 3, as four little-endian bytes.
  EXPECT_EQ(Ask({0x02, 0, 0, 0, 1, 0, 0, 0, 0xA1, 0xA2, 0xA3}), Reply(1, 0, {3, 0, 0, 0}));
  EXPECT_EQ(Ask({0x02, 0, 0, 0, 2, 0, 0, 0, 0xEE}), Reply(2, EPIPE));
  // The echo waits for a read; one that is too small fails with EMSGSIZE.
  EXPECT_EQ(Ask({0x03, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}), Reply(3, EMSGSIZE));
  m_device.QueueBulkIn({0x01, 0x02});
  // This read has room for 0xC000 bytes and gets 01 02, not the earlier echo, so the read that
  // failed with EMSGSIZE used up the transfer it could not hold.
  EXPECT_EQ(Ask({0x03, 0, 0, 0, 4, 0, 0, 0, 0, 0xC0, 0, 0}), Reply(4, 0, {0x01, 0x02}));

  // A second read while one waits is refused; a cancelled read is answered ECANCELED.
  ASSERT_TRUE(m_host->Send({0x03, 0, 0, 0, 5, 0, 0, 0, 0, 0xC0, 0, 0}));
  EXPECT_EQ(Ask({0x03, 0, 0, 0, 6, 0, 0, 0, 0, 0xC0, 0, 0}), Reply(6, EINVAL));
  // Read 5 can still be cancelled, so refusing read 6 left it waiting.
  EXPECT_EQ(Ask({0x04, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0}), Reply(5, ECANCELED));
}

TEST_F(SimDevice, InterruptReportsAreAnnouncedOnceUntilDrained) {
  m_device.QueueInterruptReport({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // The report was queued first, yet this answer arrives before any announcement: the announcement
  // waits for this request.
  EXPECT_EQ(Ask(Ioctl(1, 0x222000, 0, {0xAB, 0xCD, 0, 0})), Reply(1, 0));
  Bytes announcement;
  ASSERT_TRUE(m_host->Receive(announcement, WaitMs));
  EXPECT_EQ(announcement, (Bytes{0x84, 0, 0, 0, 0, 0, 0, 0}));

  // Queued while the first report is still unread, so no second announcement may come; one would
  // be taken as the next answer. The empty report reads back as 16 zero bytes, while a drained
  // queue gives an answer with no data.
  m_device.QueueInterruptReport({});
  EXPECT_EQ(Ask(Ioctl(2, 0x22200C, 16)), Reply(2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(Ask(Ioctl(3, 0x22200C, 16)), Reply(3, 0, Bytes(16, 0)));
  EXPECT_EQ(Ask(Ioctl(4, 0x22200C, 16)), Reply(4, 0));

  m_device.QueueInterruptReport({7});
  ASSERT_TRUE(m_host->Receive(announcement, WaitMs));
  EXPECT_EQ(announcement, (Bytes{0x84, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SimDevice, UnpluggingRemovesTheFileAndEndsTheConnection) {
  m_device.Unplug();
  EXPECT_FALSE(std::filesystem::exists(m_device.GetPath()));
  EXPECT_TRUE(m_host->WaitForHangUp(WaitMs));
  EXPECT_FALSE(m_device.IsHostConnected());
  ASSERT_TRUE(m_device.Plug()); // and back under the same path
  EXPECT_TRUE(std::filesystem::is_socket(m_device.GetPath()));
}

// A device name is held by one device from its first plugging until it gives the name up, even
// while it is off the bus for a restart; unplugging removes only the socket file it made.
TEST_F(BusTest, ANameIsHeldByOneDeviceAndUnpluggingRemovesOnlyItsOwnSocket) {
  namespace fs = std::filesystem;
  Sim::CSimUSBDevice first(Generic, "sim0");
  ASSERT_TRUE(first.Plug());
  Sim::CSimUSBDevice second(Generic, "sim0");
  // Cleared so that the EADDRINUSE checked below can only come from this Plug.
  errno = 0;
  EXPECT_FALSE(second.Plug());
  EXPECT_EQ(errno, EADDRINUSE);
  // The first is still the one behind the name.
  auto host = Sim::CRawBusEnd::Connect(first.GetPath());
  ASSERT_TRUE(host);
  Bytes opened;
  ASSERT_TRUE(host->Receive(opened, WaitMs));
  EXPECT_EQ(opened, Opened);
  host.reset();

  first.Unplug(); // a restart: the name stays taken
  EXPECT_FALSE(second.Plug());
  ASSERT_TRUE(first.Plug());

  // Something else put under its name (a program that ignores the names' holders) stays.
  const fs::path path = first.GetPath();
  auto other = Sim::CRawBusEnd::Listen(path.string() + "-other");
  ASSERT_TRUE(other);
  // The rename replaces the device's socket with another one at the same path. Both are sockets,
  // so neither the path nor the file type is enough for Unplug to tell that this one is not its
  // own.
  fs::rename(path.string() + "-other", path);
  first.Unplug();
  EXPECT_TRUE(fs::is_socket(path));
  other.reset();
  fs::remove(path);

  first.ReleaseName();
  EXPECT_TRUE(second.Plug());
}

TEST_F(BusTest, APathTooLongForTheBusIsRefusedAndALongOneReplugsForEver) {
  namespace fs = std::filesystem;
  // The device path is <root>/<36-character class folder>/<name>: the root is made as long as
  // each case needs.
  const std::string name = "sim0";
  struct Case {
    std::size_t pathLength;
    bool plugs;
  };
  for (const Case& c :
       {Case{Sim::CSimUSBDevice::kMaxPathLength, true}, Case{Sim::CSimUSBDevice::kMaxPathLength + 1, false}}) {
    SCOPED_TRACE(c.pathLength);
    // The path is the root plus 42 characters: two slashes, 36 for the folder and 4 for the name.
    // A path of 100 would need a root of 58. The temporary root and its slash must not be longer
    // than this result, or the unsigned subtraction below wraps.
    const std::size_t rootLength = c.pathLength - 1 - 36 - 1 - name.size();
    std::string root = m_bus.GetPath() + "/";
    root += std::string(rootLength - root.size(), 'r');
    ASSERT_EQ(setenv("MORVIK_USB_BUS", root.c_str(), 1), 0);
    Sim::CSimUSBDevice device(Generic, name);
    ASSERT_EQ(device.GetPath().size(), c.pathLength);
    errno = 0;
    EXPECT_EQ(device.Plug(), c.plugs);
    if (!c.plugs) {
      EXPECT_EQ(errno, ENAMETOOLONG);
      continue;
    }
    for (int restart = 0; restart < 20; ++restart) {
      device.Unplug();
      ASSERT_TRUE(device.Plug()) << "restart " << restart << ": " << std::strerror(errno);
    }
    EXPECT_TRUE(fs::is_socket(device.GetPath()));
  }
  // The variable belongs to the whole process, so it is pointed back at the fixture's root.
  setenv("MORVIK_USB_BUS", m_bus.GetPath().c_str(), 1);
}

TEST_F(BusTest, FoldersAHostWouldNotTrustAreNamed) {
  namespace fs = std::filesystem;
  struct Case {
    fs::perms root, folder;
    std::vector<std::string> named; // the start of each line, in order
  };
  const std::string classFolder = m_bus.GetPath() + "/c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4";
  // Any access for group or others is enough to be named, and the root comes before the class
  // folder. The expected text stops before the owner, which depends on who runs the test.
  const Case cases[] = {
      {fs::perms::owner_all, fs::perms::owner_all, {}},
      {fs::perms(0755), fs::perms::owner_all, {m_bus.GetPath() + " (mode 0755, owner "}},
      {fs::perms::owner_all, fs::perms(0777), {classFolder + " (mode 0777, owner "}},
      {fs::perms(0750), fs::perms(0701), {m_bus.GetPath() + " (mode 0750", classFolder + " (mode 0701"}},
  };
  Sim::CSimUSBDevice device(Generic, "sim0");
  // Plugging creates the class folder, whose mode can only then be changed.
  ASSERT_TRUE(device.Plug());
  for (const Case& c : cases) {
    fs::permissions(m_bus.GetPath(), c.root);
    fs::permissions(classFolder, c.folder);
    const auto lines = device.CheckTrust();
    // Must stop on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(lines.size(), c.named.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(c.named[i], 0), 0u) << lines[i];
  }
  fs::permissions(m_bus.GetPath(), fs::perms::owner_all);
}

TEST_F(SimDevice, RepliesWaitingUnreadAreBounded) {
  for (std::size_t i = 0; i < Sim::CSimUSBDevice::kMaxQueuedTransfers; ++i)
    ASSERT_TRUE(m_device.QueueBulkIn({std::uint8_t(i)}));
  // A full queue refuses the new transfer and drops none of the waiting ones.
  EXPECT_FALSE(m_device.QueueBulkIn({0xFF}));
  // The first waiting reply is still the first one queued, and reading makes room again.
  EXPECT_EQ(Ask({0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0, 0, 0}), Reply(1, 0, {0}));
  EXPECT_TRUE(m_device.QueueBulkIn({0xFE}));
}

TEST_F(SimDevice, EveryRequestIsTracedWithItsAnswer) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The callback holds both locals by reference, so requests may only be made while they are in
  // scope. The mutex lets it run on a thread other than the test's.
  m_device.SetTrace([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  });
  EXPECT_EQ(Ask(Ioctl(1, 0x222100, 2, {0xC0, 4, 0, 0, 0, 0, 2, 0})), Reply(1, 0, {112, 0}));
  EXPECT_EQ(Ask(Ioctl(2, 0x2220D0, 1)), Reply(2, 0, {0}));
  EXPECT_EQ(Ask(Ioctl(3, 0x123456, 2)), Reply(3, EINVAL));
  std::lock_guard<std::mutex> lock(mutex);
  // Compared right after the third answer, so each line has to be recorded before its answer goes
  // out. Success shows the byte count and hex, 112 being 70; failure shows the error's text.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ioctl 0x222100 control c0 04 00 00 00 00 02 00 -> 2 bytes: 70 00",
                       "ioctl 0x2220D0 interface number -> 1 bytes: 00",
                       "ioctl 0x123456 unknown -> Invalid argument",
                   }));
}
