#include "tests/libusb/emu/CUsbTestbed.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <umockdev.h>
#include <unistd.h>

namespace UsbEmu {

CUsbTestbed::CUsbTestbed() : m_testbed(umockdev_testbed_new()) {
  gchar* root = umockdev_testbed_get_root_dir(m_testbed);
  m_root = root;
  g_free(root);
  // libusb looks for usbfs when its context is made, before any device is plugged in.
  g_mkdir_with_parents((m_root + "/dev/bus/usb").c_str(), 0755);
}

CUsbTestbed::~CUsbTestbed() { g_object_unref(m_testbed); }

int CUsbTestbed::NextDeviceAddress() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nextAddress++;
}

bool CUsbTestbed::InWrapper() {
  // umockdev_in_mock_environment() reads false before the test bed exists.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::string(preload).find("libumockdev-preload") != std::string::npos;
}

bool CUsbTestbed::RunAgainInWrapper(int argc, char** argv) {
  // The preload comes before the sanitizer's runtime in the list of libraries; the runtime is
  // told not to mind.
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS"))
    asan = std::string(options) + ":" + asan;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
  std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
  for (int i = 0; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp(args[0], args.data());
  return false;
}

} // namespace UsbEmu
