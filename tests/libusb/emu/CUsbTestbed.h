#pragma once
// The umockdev test bed of a process: an emulated /sys and /dev for the programs that run under
// umockdev-wrapper with its UMOCKDEV_DIR. Make it before anything in the process (or in a child)
// starts libusb: a libusb context made earlier sees none of it. One per process.

#include <mutex>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace UsbEmu {

class CUsbTestbed {
public:
  CUsbTestbed();
  ~CUsbTestbed();
  CUsbTestbed(const CUsbTestbed&) = delete;
  CUsbTestbed& operator=(const CUsbTestbed&) = delete;

  UMockdevTestbed* Get() { return m_testbed; }
  std::string GetRoot() const { return m_root; }
  // The test bed's calls are made one at a time, under this lock.
  std::mutex& Lock() { return m_mutex; }
  // A device address not used before on this bus, as the system gives one at each enumeration.
  int NextDeviceAddress();

  // Whether this process runs under umockdev-wrapper (LD_PRELOAD). A test program that does not
  // runs itself again under it (with the sanitizer settings the preload needs); false when that
  // failed.
  static bool InWrapper();
  static bool RunAgainInWrapper(int argc, char** argv);

private:
  UMockdevTestbed* m_testbed;
  std::string m_root;
  std::mutex m_mutex;
  int m_nextAddress = 2;
};

} // namespace UsbEmu
