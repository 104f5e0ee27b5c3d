#include "tests/windows/standin/host/CStandInDevice.h"

#include "platform/MessageWindow.h"
#include "tests/windows/standin/host/CStandInHost.h"
#include "usb/USBInterfaceGuids.h"

#include <chrono>
#include <string>
#include <vector>

namespace StandIn {

namespace {

std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/')
      c = '\\';
  return path.size() > 1 && path[1] == ':' ? path : "Z:" + path;
}

// Wine carries a process's device notices through one listener that its first registration
// starts but that does not yet listen when the registration returns: a device plugged in at once
// may go unannounced. So a probe is plugged in and unplugged until a window of this process has
// heard of it (bounded; a notice that never comes shows in the tests).
void WaitUntilNoticesFlow(CStandInHost& host) {
  int notices = 0;
  Platform::MessageWindow window([&](const Platform::WindowMessage&) { ++notices; },
                                 std::vector<Platform::Guid>{Ostra::USB::GUID_USB_GENERIC});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (notices == 0 && std::chrono::steady_clock::now() < deadline) {
    const int probe = host.Plug(Sim::SimInstrumentConfig{});
    host.Unplug(probe);
    for (int waited = 0; waited < 500 && notices == 0; waited += 10) {
      window.WaitForMessage(10);
      window.DispatchPending();
    }
  }
}

} // namespace

CStandInHost& SharedHost() {
  static CStandInHost host(WindowsPath(STANDIN_INF));
  static const bool noticesFlow = (WaitUntilNoticesFlow(host), true);
  static_cast<void>(noticesFlow);
  return host;
}

} // namespace StandIn
