// The simulated instrument on a private bus, with this test as the tool: identity requests,
// packets in bulk transfers, restarts that leave the bus and come back, and the program itself.

#include "sim/CRawBusEnd.h"
#include "sim/CSimInstrument.h"
#include "sim/CSimUSBDevice.h"
#include "tests/support/CarriedImage.h"
#include "tests/sim/SimPackets.h"
#include "tests/support/CTempBusRoot.h"

#include "image/ByteSum16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace SimTest;
using TestSupport::BusTest;

namespace {

constexpr int kWaitMs = 10000;
constexpr std::uint32_t kReadCapacity = 65536;

std::uint32_t LE32(const Bytes& d, std::size_t at) {
  return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
         std::uint32_t(d[at + 3]) << 24;
}

void PutLE32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The tool's end of one connection, speaking the bus's datagrams as bytes.
class ToolEnd {
public:
  bool Open(const std::string& path) {
    m_link = Sim::CRawBusEnd::Connect(path);
    Bytes first;
    return m_link && m_link->Receive(first, kWaitMs) && first == Bytes{0x82, 0, 0, 0, 0, 0, 0, 0};
  }

  // A control transfer on endpoint 0; the data stage, or nothing when it stalls.
  Bytes Control(Bytes setup, std::uint32_t capacity) {
    Bytes request{0x01, 0, 0, 0};
    const std::uint32_t tag = ++m_tag;
    PutLE32(request, tag);
    PutLE32(request, 0x222100);
    PutLE32(request, capacity);
    request.insert(request.end(), setup.begin(), setup.end());
    Bytes reply = Request(request, tag);
    return reply.size() >= 12 && LE32(reply, 8) == 0 ? Bytes(reply.begin() + 12, reply.end()) : Bytes{};
  }

  // A device vendor request's answer.
  Bytes Vendor(std::uint8_t request, std::uint8_t length) {
    return Control({0xC0, request, 0, 0, 0, 0, length, 0}, length);
  }

  bool Write(const Bytes& packet) {
    Bytes request{0x02, 0, 0, 0};
    const std::uint32_t tag = ++m_tag;
    PutLE32(request, tag);
    request.insert(request.end(), packet.begin(), packet.end());
    Bytes reply = Request(request, tag);
    return reply.size() == 16 && LE32(reply, 8) == 0 && LE32(reply, 12) == packet.size();
  }

  // One packet from the instrument, if one comes within timeoutMs.
  bool Read(Bytes& packet, int timeoutMs = kWaitMs) {
    if (m_readTag == 0) {
      Bytes request{0x03, 0, 0, 0};
      m_readTag = ++m_tag;
      PutLE32(request, m_readTag);
      PutLE32(request, kReadCapacity);
      if (!m_link->Send(request))
        return false;
    }
    Bytes reply;
    if (!Await(m_readTag, reply, timeoutMs))
      return false;
    m_readTag = 0;
    if (reply.size() < 12 || LE32(reply, 8) != 0)
      return false;
    packet.assign(reply.begin() + 12, reply.end());
    return true;
  }

  Bytes Ask(const Bytes& packet) {
    Bytes answer;
    EXPECT_TRUE(Write(packet));
    EXPECT_TRUE(Read(answer));
    return answer;
  }

  bool WaitForHangUp() { return m_link->WaitForHangUp(kWaitMs); }
  void Close() { m_link.reset(); }

private:
  Bytes Request(const Bytes& request, std::uint32_t tag) {
    Bytes reply;
    if (!m_link->Send(request) || !Await(tag, reply, kWaitMs))
      return {};
    return reply;
  }

  // Replies come in any order: those for other tags wait until asked for.
  bool Await(std::uint32_t tag, Bytes& reply, int timeoutMs) {
    for (;;) {
      auto it = m_early.find(tag);
      if (it != m_early.end()) {
        reply = std::move(it->second);
        m_early.erase(it);
        return true;
      }
      Bytes datagram;
      if (!m_link->Receive(datagram, timeoutMs))
        return false;
      if (datagram.size() >= 8 && datagram[0] == 0x81)
        m_early[LE32(datagram, 4)] = std::move(datagram);
    }
  }

  std::unique_ptr<Sim::CRawBusEnd> m_link;
  std::uint32_t m_tag = 0;
  std::uint32_t m_readTag = 0;
  std::map<std::uint32_t, Bytes> m_early;
};

const Bytes kGetOsVersion = MakePacket(kCtrl, 6, {0x00});
const Bytes kOsVersionReply = MakePacket(kCtrl, 7, {0x00, 0x00, 0x6E, 0x00, 0xC9});

Sim::SimInstrumentConfig Quick() {
  Sim::SimInstrumentConfig config;
  config.rebootDelayMs = 0;
  return config;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order in which files appear under some folders, as the kernel reports it: one watch list,
// so that events in different folders keep the order in which they happened.
class FolderEvents {
public:
  FolderEvents() : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
  ~FolderEvents() { close(m_fd); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  bool Watch(const std::string& folder) {
    return inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_DELETE) >= 0;
  }

  // "+name" for a file renamed into place, "-name" for one removed, up to and including the
  // event `until`; false if it does not come within kWaitMs.
  bool ReadUntil(const std::string& until, std::vector<std::string>& events) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd ready{m_fd, POLLIN, 0};
      if (poll(&ready, 1, kWaitMs) <= 0)
        return false;
      const ssize_t length = read(m_fd, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || event->name[0] == '.')
          continue;
        events.push_back(((event->mask & IN_MOVED_TO) ? "+" : "-") + std::string(event->name));
        if (events.back() == until)
          return true;
      }
    }
  }

private:
  int m_fd;
};

} // namespace

TEST_F(BusTest, IdentityInBothModesAndARebootThatComesBack) {
  Sim::CSimInstrument instrument(Quick());
  ASSERT_TRUE(instrument.Plug());
  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  EXPECT_EQ(tool.Vendor(2, 2), (Bytes{0, 0}));                            // firmware kind: OS
  EXPECT_EQ(tool.Vendor(4, 2), (Bytes{0x6E, 0}));                         // version 110
  EXPECT_EQ(tool.Vendor(5, 2), (Bytes{0xC9, 0}));                         // build 201
  EXPECT_EQ(tool.Vendor(8, 4), (Bytes{0, 0x02, 0, 0}));                   // packets up to 512 bytes
  EXPECT_EQ(tool.Control({0xC1, 9, 0, 0, 0, 0, 2, 0}, 2), (Bytes{0, 0})); // interface kind: main
  // Device descriptor: product id 4.
  const Bytes descriptor = tool.Control({0x80, 6, 0, 1, 0, 0, 18, 0}, 18);
  ASSERT_EQ(descriptor.size(), 18u);
  EXPECT_EQ(descriptor[10], 4);
  EXPECT_EQ(descriptor[11], 0);
  // Product string (index from the descriptor): "Orla Tessa" in UTF-16LE.
  const Bytes product = tool.Control({0x80, 6, descriptor[15], 3, 0x09, 0x04, 255, 0}, 255);
  Bytes expected{22, 3};
  for (char c : std::string("Orla Tessa")) {
    expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
  }
  EXPECT_EQ(product, expected);
  EXPECT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);

  // CtrlReboot into update mode: no answer, the bus connection ends, the instrument comes back.
  ASSERT_TRUE(tool.Write(MakePacket(kCtrl, 4, {0x04})));
  EXPECT_TRUE(tool.WaitForHangUp());
  ASSERT_TRUE(instrument.WaitForRestarts(1, kWaitMs));
  ToolEnd again;
  ASSERT_TRUE(again.Open(instrument.GetPath()));
  EXPECT_EQ(again.Vendor(2, 2), (Bytes{4, 0}));    // update mode
  EXPECT_EQ(again.Vendor(4, 2), (Bytes{0x69, 0})); // the update firmware: 105 build 12
  EXPECT_EQ(again.Vendor(5, 2), (Bytes{0x0C, 0}));
  EXPECT_EQ(again.Ask(kGetOsVersion), kOsVersionReply); // its OS is still 110
}

TEST_F(BusTest, AWholeUpdateSeenFromTheInstrument) {
  const Bytes image = LoadCarriedImage();
  ASSERT_EQ(image.size(), 352424u);
  const std::string statusFile = m_bus.GetPath() + "/status";
  const std::string savedImage = m_bus.GetPath() + "/received.bin";
  Sim::SimInstrumentOutputs outputs;
  outputs.statusFile = statusFile;
  outputs.saveImage = savedImage;
  Sim::CSimInstrument instrument(Quick(), outputs);
  ASSERT_TRUE(instrument.Plug());

  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  ASSERT_TRUE(tool.Write(MakePacket(kCtrl, 4, {0x04})));
  ASSERT_TRUE(instrument.WaitForRestarts(1, kWaitMs));
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  EXPECT_EQ(tool.Ask(MakePacket(kCtrl, 0))[20], 4); // CtrlInfo: mode 4
  EXPECT_EQ(tool.Ask(MakePacket(kCtrl, 2)), MakePacket(kCtrl, 3, {3, 2, 1, 6, 1, 7, 1}));
  EXPECT_EQ(tool.Ask(MakePacket(kIT, 0)),
            MakePacket(kIT, 1, {0, 1, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  for (std::uint8_t block = 0; block < 6; ++block)
    ASSERT_EQ(tool.Ask(MakePacket(kIT, 8, {0, 0, 0, 0, 0, 0, 0, block})), Result(9, 0));
  ASSERT_EQ(tool.Ask(MakePacket(kIT, 2, Cat({{0, 0, 0, 0}, BE32(0x100000), BE32(352424)}))), Result(3, 0));
  for (std::size_t sent = 0; sent < image.size(); sent += 490)
    ASSERT_EQ(tool.Ask(DataBlock(image.data() + sent, std::min<std::size_t>(490, image.size() - sent))), Result(5, 0));
  const std::uint16_t sum = ByteSum16(image.data(), static_cast<std::uint32_t>(image.size()));
  ASSERT_EQ(tool.Ask(MakePacket(kIT, 6, {std::uint8_t(sum >> 8), std::uint8_t(sum)})), Result(7, 0));
  EXPECT_EQ(instrument.GetStatus().dataBlocks, 720u);

  // Restart into the OS: it installs what it received and comes back running it.
  ASSERT_TRUE(tool.Write(MakePacket(kCtrl, 4, {0x00})));
  ASSERT_TRUE(instrument.WaitForRestarts(2, kWaitMs));
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  EXPECT_EQ(tool.Vendor(2, 2), (Bytes{0, 0}));
  EXPECT_EQ(tool.Vendor(4, 2), (Bytes{0x70, 0})); // 112
  EXPECT_EQ(tool.Vendor(5, 2), (Bytes{0xE4, 0})); // 228

  // What a script learns afterwards: the status file and the saved image.
  const std::string status = ReadFile(statusFile);
  for (const char* line : {"mode=os\n", "os_version=112\n", "os_build=228\n", "images_received=1\n",
                           "image_bytes=352424\n", "install=installed\n", "transfer=complete\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << " in\n" << status;
  const std::string saved = ReadFile(savedImage);
  EXPECT_TRUE(saved == std::string(image.begin(), image.end()));
}

// A run of packets is written to the status file together, a moment after it: the file catches
// up with the last of them, and unplugging writes what is still to come.
TEST_F(BusTest, TheStatusFileCatchesUpWithARunOfPacketsAndIsFinalOnceUnplugged) {
  Sim::SimInstrumentOutputs outputs;
  outputs.statusFile = m_bus.GetPath() + "/status";
  Sim::CSimInstrument instrument(Quick(), outputs);
  ASSERT_TRUE(instrument.Plug());
  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  bool caughtUp = false;
  for (int waited = 0; waited < kWaitMs && !caughtUp; waited += 5) {
    caughtUp = ReadFile(outputs.statusFile).find("packets_in=20\n") != std::string::npos;
    if (!caughtUp)
      usleep(5000);
  }
  EXPECT_TRUE(caughtUp) << ReadFile(outputs.statusFile);

  ASSERT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  tool.Close();
  instrument.Unplug();
  EXPECT_NE(ReadFile(outputs.statusFile).find("packets_in=21\n"), std::string::npos) << ReadFile(outputs.statusFile);
}

TEST_F(BusTest, ADelayedAnswerIsHeldBackAndALeavingInstrumentComesBack) {
  Sim::SimInstrumentConfig config = Quick();
  std::string error;
  Sim::SimFault hold, shortly, leave;
  ASSERT_TRUE(Sim::ParseSimFault("CtrlGetVersion#1:delay=3600000", hold, error));
  ASSERT_TRUE(Sim::ParseSimFault("CtrlGetVersion#2:delay=5", shortly, error));
  ASSERT_TRUE(Sim::ParseSimFault("CtrlGetInfo#1:leave", leave, error));
  config.faults = {hold, shortly, leave};
  Sim::CSimInstrument instrument(config);
  ASSERT_TRUE(instrument.Plug());
  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));

  ASSERT_TRUE(tool.Write(kGetOsVersion));
  EXPECT_EQ(instrument.GetDelayedReplyCount(), 1u);
  // The second query's answer comes after its short delay; the first's is still held.
  EXPECT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  EXPECT_EQ(instrument.GetDelayedReplyCount(), 1u);

  ASSERT_TRUE(tool.Write(MakePacket(kCtrl, 0)));
  EXPECT_TRUE(tool.WaitForHangUp());
  ASSERT_TRUE(instrument.WaitForRestarts(1, kWaitMs));
  ToolEnd again;
  ASSERT_TRUE(again.Open(instrument.GetPath()));
  // Back in the mode it left in, and answering.
  EXPECT_EQ(again.Ask(MakePacket(kCtrl, 0))[20], 0);
}

TEST_F(BusTest, NeverRebootingStaysOnTheBus) {
  Sim::SimInstrumentConfig config = Quick();
  config.neverReboot = true;
  Sim::CSimInstrument instrument(config);
  ASSERT_TRUE(instrument.Plug());
  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  ASSERT_TRUE(tool.Write(MakePacket(kCtrl, 4, {0x04})));
  // Still connected and answering, never restarted.
  EXPECT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  EXPECT_EQ(instrument.GetStatus().restarts, 0u);
}

// The program itself: plugs in, answers, and on SIGTERM unplugs and says what it holds.
TEST_F(BusTest, TheProgramUnplugsOnTerminationAndRefusesBadOptions) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string statusFile = m_bus.GetPath() + "/status";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(ORLA_TESSA_SIM, ORLA_TESSA_SIM, "--name=ot-prog", "--status-file", statusFile.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);

  const std::string path = m_bus.GetPath() + "/c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4/ot-prog";
  ToolEnd tool;
  bool opened = false;
  for (int i = 0; i < kWaitMs / 10 && !opened; ++i) {
    opened = std::filesystem::exists(path) && tool.Open(path);
    if (!opened)
      usleep(10000);
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  tool.Close();

  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::string printed;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    printed.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  EXPECT_NE(printed.find("running OS v1.10"), std::string::npos) << printed;
  EXPECT_NE(printed.find("unplugged; received no image; runs OS, OS 110 build 201 (v1.10)"), std::string::npos)
      << printed;
  EXPECT_NE(ReadFile(statusFile).find("packets_in=1\n"), std::string::npos);

  const int refused = system((std::string(ORLA_TESSA_SIM) + " --packet-size=70000 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(refused));
  EXPECT_EQ(WEXITSTATUS(refused), 2);
}

// Whoever sees the instrument back on the bus reads its new state from the status file: the file
// is rewritten before the device's socket comes back, and WaitForRestarts returns only after both.
struct ComingBackCase {
  const char* name;
  const char* fault; // aimed at CtrlGetInfo, the packet sent; empty for none
  Bytes packet;
  const char* modeAfter; // the status file's mode= line once it is back
};

std::ostream& operator<<(std::ostream& out, const ComingBackCase& c) { return out << c.name; }

class ComingBack : public BusTest, public ::testing::WithParamInterface<ComingBackCase> {};

TEST_P(ComingBack, TheStatusFileIsNewBeforeTheInstrumentIsBackOnTheBus) {
  const ComingBackCase& c = GetParam();
  Sim::SimInstrumentConfig config = Quick();
  if (*c.fault) {
    Sim::SimFault fault;
    std::string error;
    ASSERT_TRUE(Sim::ParseSimFault(c.fault, fault, error)) << error;
    config.faults = {fault};
  }
  Sim::SimInstrumentOutputs outputs;
  outputs.statusFile = m_bus.GetPath() + "/status";
  Sim::CSimInstrument instrument(config, outputs);
  ASSERT_TRUE(instrument.Plug());
  FolderEvents events;
  ASSERT_TRUE(events.Watch(m_bus.GetPath()));
  ASSERT_TRUE(events.Watch(m_bus.GetPath() + "/c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4"));

  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  ASSERT_TRUE(tool.Write(c.packet));
  std::vector<std::string> seen;
  ASSERT_TRUE(events.ReadUntil("+orla-tessa", seen));
  // From its leaving to its return, the status file was replaced at least once.
  const auto left = std::find(seen.begin(), seen.end(), "-orla-tessa");
  ASSERT_NE(left, seen.end());
  EXPECT_TRUE(std::find(left, seen.end(), "+status") != seen.end()) << ::testing::PrintToString(seen);

  ASSERT_TRUE(instrument.WaitForRestarts(1, kWaitMs));
  const std::string status = ReadFile(outputs.statusFile);
  EXPECT_NE(status.find("restarts=1\n"), std::string::npos) << status;
  EXPECT_NE(status.find(std::string("mode=") + c.modeAfter + "\n"), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(BusTest, ComingBack,
                         ::testing::Values(ComingBackCase{"Reboot", "", MakePacket(kCtrl, 4, {0x04}), "update"},
                                           ComingBackCase{"Leave", "CtrlGetInfo#1:leave", MakePacket(kCtrl, 0), "os"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// orla-tessa-sim as a child with its standard output and error on pipes of this test.
class SimProgram {
public:
  explicit SimProgram(std::vector<std::string> options) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
      return;
    std::vector<std::string> words{ORLA_TESSA_SIM};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      close(err[0]);
      close(err[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~SimProgram() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    CloseOutput();
    if (m_err >= 0)
      close(m_err);
  }

  // The first line of its standard output.
  std::string FirstLine() {
    std::string line;
    char c;
    while (read(m_out, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  // The reader of its standard output goes away, as `| head -1` does.
  void CloseOutput() {
    if (m_out >= 0)
      close(m_out);
    m_out = -1;
  }
  // Its exit status once it has ended; -1 if it was killed by a signal.
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int signal) { kill(m_pid, signal); }
  // Everything it wrote to standard error (after it has ended).
  std::string Errors() {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(m_err, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
};

// Opens the device at path once it is there.
bool OpenWhenThere(ToolEnd& tool, const std::string& path) {
  for (int i = 0; i < kWaitMs / 10; ++i) {
    if (std::filesystem::exists(path) && tool.Open(path))
      return true;
    usleep(10000);
  }
  return false;
}

const char* const kClassFolder = "/c7c4c4d3-7b6b-4ff5-a9ef-bd3fae159dc4";

} // namespace

// Its reader gone, it goes on; a second instrument under its name is refused and leaves it be.
TEST_F(BusTest, TheProgramOutlivesItsOutputAndKeepsItsName) {
  const std::string path = m_bus.GetPath() + kClassFolder + "/ot-pipe";
  SimProgram program({"--name=ot-pipe", "--reboot-delay=0"});
  EXPECT_EQ(program.FirstLine().rfind("orla-tessa-sim: plugged in at " + path + ", running OS v1.10 (build 201)", 0),
            0u);
  program.CloseOutput();

  ToolEnd tool;
  ASSERT_TRUE(OpenWhenThere(tool, path));
  // The reboot's notice is the first line that finds no reader.
  ASSERT_TRUE(tool.Write(MakePacket(kCtrl, 4, {0x04})));
  EXPECT_TRUE(tool.WaitForHangUp());
  ToolEnd again;
  ASSERT_TRUE(OpenWhenThere(again, path));
  EXPECT_EQ(again.Ask(kGetOsVersion), kOsVersionReply);

  SimProgram second({"--name=ot-pipe"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Errors().find("orla-tessa-sim: cannot plug into the virtual USB bus: the name 'ot-pipe' is held by "
                                 "another instrument (" +
                                 path + ")"),
            std::string::npos);
  EXPECT_EQ(again.Ask(kGetOsVersion), kOsVersionReply);
  again.Close();

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Unable to come back on the bus after a restart, it says why and ends; on a bus root a host
// would not trust, it warns at start.
TEST_F(BusTest, TheProgramEndsWhenItCannotPlugInAgainAndWarnsOfAnUntrustedRoot) {
  namespace fs = std::filesystem;
  const std::string folder = m_bus.GetPath() + kClassFolder;
  const std::string path = folder + "/ot-gone";
  fs::permissions(m_bus.GetPath(), fs::perms(0755));
  SimProgram program({"--name=ot-gone", "--reboot-delay=0", "--fault=CtrlGetInfo#1:leave"});
  ToolEnd tool;
  ASSERT_TRUE(OpenWhenThere(tool, path));
  // Its class folder moves away, with its socket, and a file takes the folder's place.
  fs::rename(folder, folder + "-moved");
  std::ofstream(folder) << "not a folder";
  const bool written = tool.Write(MakePacket(kCtrl, 0));
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_TRUE(written);
  const std::string errors = program.Errors();
  EXPECT_NE(errors.find("orla-tessa-sim: warning: no host will see this instrument: it lists nothing from " +
                        m_bus.GetPath() + " (mode 0755, owner "),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("orla-tessa-sim: could not plug in again after a restart: " + path + ": Not a directory"),
            std::string::npos)
      << errors;
}

// The program's first words and its exit, by its options and bus root: what it runs, a refusal
// that names the path or file at fault, and a clean unplugging on every signal that ends it.
struct ProgramCase {
  const char* name;
  std::vector<std::string> options;
  std::size_t rootLength; // 0: the test's own bus root; else one made this long under it
  int endSignal;          // sent once it has plugged in; 0 when it ends by itself
  int exitStatus;
  const char* firstLine; // the start of its standard output's first line (after the path)
  const char* error;     // found in its standard error; the bus root stands for "<root>"
};

std::ostream& operator<<(std::ostream& out, const ProgramCase& c) { return out << c.name; }

class TheProgram : public BusTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(TheProgram, SaysWhatItRunsOrWhyNotAndUnplugsOnEverySignal) {
  const ProgramCase& c = GetParam();
  std::string root = m_bus.GetPath();
  if (c.rootLength) {
    root += "/";
    root += std::string(c.rootLength - root.size(), 'r');
    setenv("MORVIK_USB_BUS", root.c_str(), 1);
  }
  std::vector<std::string> options = c.options;
  options.push_back("--name=ot-prog");
  SimProgram program(options);
  const std::string line = program.FirstLine();
  setenv("MORVIK_USB_BUS", m_bus.GetPath().c_str(), 1);
  const std::string path = root + kClassFolder + "/ot-prog";
  if (c.endSignal) {
    EXPECT_EQ(line.rfind("orla-tessa-sim: plugged in at " + path + ", running " + c.firstLine, 0), 0u) << line;
    EXPECT_TRUE(std::filesystem::is_socket(path));
    program.Signal(c.endSignal);
  }
  EXPECT_EQ(program.Wait(), c.exitStatus);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::string error = c.error;
  const auto at = error.find("<root>");
  if (at != std::string::npos)
    error.replace(at, 6, root);
  EXPECT_NE(program.Errors().find(error), std::string::npos) << error;
}

const ProgramCase kProgramCases[] = {
    {"OsEndedByInterrupt", {}, 0, SIGINT, 0, "OS v1.10 (build 201); Ctrl-C unplugs", ""},
    {"OsWhoseVersionNamesItsBuild", {"--os-version=113"}, 0, SIGHUP, 0, "OS v1.13, build 201; Ctrl-C unplugs", ""},
    {"UpdateModeNamesItsBootFirmware",
     {"--update-mode", "--boot-version=112"},
     0,
     SIGQUIT,
     0,
     "update mode, boot firmware v1.12 (build 12); Ctrl-C unplugs",
     ""},
    {"LongestPath", {}, Sim::CSimUSBDevice::kMaxPathLength - 45, SIGTERM, 0, "OS v1.10", ""},
    {"PathTooLong",
     {},
     Sim::CSimUSBDevice::kMaxPathLength - 44,
     0,
     1,
     "",
     "orla-tessa-sim: cannot plug into the virtual USB bus: the device path <root>/c7c4c4d3-7b6b-4ff5-a9ef-"
     "bd3fae159dc4/ot-prog is 107 bytes long; the bus takes at most 106 (choose a shorter bus root or name)"},
    {"StatusFileNotWritable",
     {"--status-file=/nonexistent/status"},
     0,
     0,
     2,
     "",
     "orla-tessa-sim: --status-file: cannot write '/nonexistent/status': No such file or directory"},
    {"SaveImageNotWritable",
     {"--save-image=/"},
     0,
     0,
     2,
     "",
     "orla-tessa-sim: --save-image: cannot write '/': Is a directory"},
    {"MemoryNotWholeBlocks",
     {"--memory-size=0x18000"},
     0,
     0,
     2,
     "",
     "orla-tessa-sim: --memory-size (98304) must be a whole number of erase blocks (65536 bytes each)"},
};

INSTANTIATE_TEST_SUITE_P(BusTest, TheProgram, ::testing::ValuesIn(kProgramCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file it cannot write is reported once, not at every change, and the trace shows the
// requests of the bus beside the packets.
TEST_F(BusTest, AnUnwritableStatusFileIsReportedOnceAndTheTraceShowsBusRequests) {
  namespace fs = std::filesystem;
  const std::string folder = m_bus.GetPath() + "/out";
  fs::create_directory(folder);
  std::ostringstream errors, trace;
  Sim::SimInstrumentOutputs outputs;
  outputs.statusFile = folder + "/status";
  outputs.errors = &errors;
  outputs.noticePrefix = "sim: ";
  outputs.trace = &trace;
  Sim::CSimInstrument instrument(Quick(), outputs);
  ASSERT_TRUE(instrument.Plug());
  ToolEnd tool;
  ASSERT_TRUE(tool.Open(instrument.GetPath()));
  EXPECT_EQ(tool.Vendor(4, 2), (Bytes{0x6E, 0}));
  fs::remove_all(folder);
  EXPECT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  EXPECT_EQ(tool.Ask(kGetOsVersion), kOsVersionReply);
  tool.Close();
  instrument.Unplug();
  EXPECT_EQ(errors.str(), "sim: cannot write " + outputs.statusFile + ": No such file or directory\n");
  EXPECT_NE(trace.str().find(" <> ioctl 0x222100 control c0 04 00 00 00 00 02 00 -> 2 bytes: 6e 00\n"),
            std::string::npos)
      << trace.str();
  EXPECT_NE(trace.str().find(" <- ctrl CtrlGetVersion which=0\n"), std::string::npos);
}
