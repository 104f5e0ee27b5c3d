// orla-tessa-usb-sim: the simulated Orla Tessa on emulated USB. It plugs the instrument (any
// orla-tessa-sim option) into a umockdev test bed, runs the given program under umockdev's preload
// on that test bed (it runs itself under umockdev-wrapper to that end), with an empty virtual bus of its own, and
// unplugs the instrument when the program ends; its exit status is the program's. The program runs
// in a process group of its own, to which the signals that end this one are passed on (a browser's
// helper processes end with it).
//
// Usage: orla-tessa-usb-sim [--usb-manufacturer=TEXT] [--usb-kernel-driver=NAME] [orla-tessa-sim options]
//                           -- PROGRAM [ARGUMENTS]
// --usb-manufacturer: the maker the system's record of the device names (another maker's device,
// which no tool may open). --usb-kernel-driver: a kernel driver of that name holds the instrument's
// interface, so that a claim of it is refused (as the maker's driver holds it on Windows).

#include "sim/SimOptions.h"
#include "tests/libusb/emu/CEmulatedInstrument.h"
#include "tests/libusb/emu/CUsbTestbed.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char Program[] = "orla-tessa-usb-sim";
constexpr int ExitBadOptions = 2;
constexpr auto StatusInterval = std::chrono::milliseconds(20);

std::atomic<pid_t> g_child{0};

void ForwardSignal(int signal) {
  if (const pid_t child = g_child.load())
    kill(-child, signal);
}

void WriteAtomically(const std::string& path, const void* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::rename(temporary.c_str(), path.c_str());
}

} // namespace

int main(int argc, char** argv) {
  // The test bed's announcements reach its sysfs only from a process under the preload; the
  // program inherits it.
  if (!UsbEmu::CUsbTestbed::InWrapper()) {
    UsbEmu::CUsbTestbed::RunAgainInWrapper(argc, argv);
    std::cerr << Program << ": cannot run under umockdev-wrapper: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::vector<std::string> options;
  std::string manufacturer;
  std::string kernelDriver;
  constexpr const char kManufacturerOption[] = "--usb-manufacturer=";
  constexpr const char kKernelDriverOption[] = "--usb-kernel-driver=";
  int command = 1;
  for (; command < argc && std::strcmp(argv[command], "--") != 0; ++command) {
    if (std::strncmp(argv[command], kManufacturerOption, sizeof kManufacturerOption - 1) == 0)
      manufacturer = argv[command] + sizeof kManufacturerOption - 1;
    else if (std::strncmp(argv[command], kKernelDriverOption, sizeof kKernelDriverOption - 1) == 0)
      kernelDriver = argv[command] + sizeof kKernelDriverOption - 1;
    else
      options.emplace_back(argv[command]);
  }
  Sim::SimProgramOptions parsed;
  std::string error;
  if (command + 1 >= argc || !Sim::ParseSimOptions(options, parsed, error)) {
    std::cerr << Program << ": " << (error.empty() ? "no program to run" : error) << "\n"
              << "Usage: " << Program << " [orla-tessa-sim options] -- PROGRAM [ARGUMENTS]\n";
    return ExitBadOptions;
  }

  // The program finds the instrument on USB only: its virtual bus is a fresh, empty folder.
  char bus[] = "/tmp/orla-usb-bus.XXXXXX";
  if (!mkdtemp(bus)) {
    std::cerr << Program << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  setenv("MORVIK_USB_BUS", bus, 1);

  UsbEmu::CUsbTestbed testbed; // sets UMOCKDEV_DIR, which the program inherits
  UsbEmu::EmulatedDeviceSpec spec;
  if (!manufacturer.empty())
    spec.sysfsManufacturer = manufacturer;
  spec.kernelDriver = kernelDriver;
  UsbEmu::CEmulatedInstrument instrument(testbed, parsed.instrument, spec, &std::cout, &std::cout);
  instrument.Plug();
  std::cout << Program << ": plugged in at usb:" << instrument.Device().GetSysfsName() << ":0" << std::endl;

  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[command + 1], argv + command + 1);
    std::perror(argv[command + 1]);
    _exit(127);
  }
  setpgid(child, child);
  g_child = child;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    std::signal(signal, ForwardSignal);

  // The status file and the received image follow the instrument while the program runs.
  std::atomic<bool> running{true};
  std::thread status([&] {
    std::string last;
    std::uint32_t imagesSaved = 0;
    while (running) {
      const Sim::SimInstrumentStatus now = instrument.GetStatus();
      if (!parsed.saveImage.empty() && now.imagesReceived != imagesSaved) {
        const std::vector<std::uint8_t> image = instrument.GetReceivedImage();
        WriteAtomically(parsed.saveImage, image.data(), image.size());
        imagesSaved = now.imagesReceived;
      }
      const std::string text = instrument.GetStatusText();
      if (!parsed.statusFile.empty() && text != last) {
        WriteAtomically(parsed.statusFile, text.data(), text.size());
        last = text;
      }
      std::this_thread::sleep_for(StatusInterval);
    }
  });

  int result = 0;
  while (waitpid(child, &result, 0) < 0 && errno == EINTR) {
  }
  running = false;
  status.join();
  instrument.Unplug();
  // Whatever the program left running in its group goes too.
  kill(-child, SIGKILL);
  std::cout << Program << ": unplugged; " << instrument.GetSummary() << std::endl;
  const UsbEmu::CEmulatedUsbDevice::Counters counters = instrument.Device().GetCounters();
  std::cout << Program << ": the host made " << counters.ioctls << " requests of the device, " << counters.claims
            << " claims" << std::endl;
  std::error_code ignored;
  std::filesystem::remove_all(bus, ignored);
  return WIFEXITED(result) ? WEXITSTATUS(result) : 1;
}
