#pragma once
// For test programs against emulated USB: the program runs itself under umockdev-wrapper before
// anything else happens, and one test bed serves all its tests (it must exist before libusb's
// context, which lives as long as the process). Each test plugs its devices at sockets of its own.

#include "platform/DeviceInterfaces.h"
#include "tests/libusb/emu/CUsbTestbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace UsbEmu {

inline CUsbTestbed& Testbed() {
  static CUsbTestbed* testbed = new CUsbTestbed(); // lives as long as libusb's context: the process
  return *testbed;
}

// The generic class, where the maker's devices are listed.
inline const Platform::Guid& GenericClass() {
  static const Platform::Guid guid{0xc7c4c4d3, 0x7b6b, 0x4ff5, {0xa9, 0xef, 0xbd, 0x3f, 0xae, 0x15, 0x9d, 0xc4}};
  return guid;
}

inline bool IsListed(const std::string& path) {
  auto list = Platform::DeviceInterfaceList::Open(GenericClass());
  return list && list->Find(path) != nullptr;
}

// Polls until the condition holds or 5 s have passed (the system's announcement of a device takes
// a few milliseconds to reach libusb).
inline bool Eventually(const std::function<bool()>& condition, int limitMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// While it lives, the calling thread opens files as far as their modes let this user, root's
// override gone (credentials are each thread's own: umockdev's thread and the emulator's keep it).
// Tests run as root, and a device node root may not open cannot be had otherwise: umockdev's
// preload ends a process of another user, which cannot reach its ioctl socket.
class WithoutFileModeOverride {
public:
  WithoutFileModeOverride() {
    syscall(SYS_capget, &m_header, m_saved);
    __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &m_header, dropped);
  }
  ~WithoutFileModeOverride() { syscall(SYS_capset, &m_header, m_saved); }
  WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
  WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

private:
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0}; // pid 0: this thread
  __user_cap_data_struct m_saved[2] = {};
};

// Runs before main: under the wrapper, or again in it.
struct RunInWrapper {
  RunInWrapper() {
    FILE* cmdline = std::fopen("/proc/self/cmdline", "rb");
    static char buffer[4096];
    const std::size_t length = cmdline ? std::fread(buffer, 1, sizeof buffer - 1, cmdline) : 0;
    if (cmdline)
      std::fclose(cmdline);
    if (CUsbTestbed::InWrapper() || length == 0)
      return;
    char* argv[64];
    int argc = 0;
    for (std::size_t i = 0; i < length && argc < 63; i += std::char_traits<char>::length(buffer + i) + 1)
      argv[argc++] = buffer + i;
    argv[argc] = nullptr;
    CUsbTestbed::RunAgainInWrapper(argc, argv);
    std::fprintf(stderr, "cannot run under umockdev-wrapper (Debian package umockdev)\n");
    std::exit(2);
  }
};

} // namespace UsbEmu
