#include "platform/MessageWindow.h"
#include "platform/windows/Win32.h"

#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace Platform {

namespace {
constexpr char ClassName[] = "USBEventWindow";
} // namespace

// A real window of the GUI thread that is never shown: whatever loop pumps that thread's messages
// (the toolkit's in the program, DispatchPending in tests) runs the procedure.
struct MessageWindow::Impl {
  Procedure procedure;
  HWND window = nullptr;
  std::vector<HDEVNOTIFY> notices;
  // Notices come for the owner's classes only: the system's broadcast that some device node
  // somewhere changed is not the owner's business.
  bool classNotices = false;
  // A device-change notice of ours waits in the queue: the pass it starts sees every later
  // change too, so a second one adds nothing.
  std::atomic<bool> deviceChangeQueued{false};

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    const bool ours = message == WM_DEVICECHANGE || (message >= MessageUser && message <= MessageUserLast);
    // Our own device-change notices are posted; the system sends its broadcast.
    const bool foreignNodes =
        impl && impl->classNotices && message == WM_DEVICECHANGE && wParam == DBT_DEVNODES_CHANGED && InSendMessage();
    if (impl && impl->procedure && ours && !foreignNodes) {
      if (message == MessageDeviceChange)
        impl->deviceChangeQueued.store(false);
      impl->procedure(WindowMessage{message, wParam, lParam});
      return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
};

namespace {

HDEVNOTIFY RegisterNotices(HWND window, const Guid* interfaceClass) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE;
  if (interfaceClass) {
    filter.dbcc_classguid.Data1 = interfaceClass->data1;
    filter.dbcc_classguid.Data2 = interfaceClass->data2;
    filter.dbcc_classguid.Data3 = interfaceClass->data3;
    std::copy(interfaceClass->data4.begin(), interfaceClass->data4.end(), filter.dbcc_classguid.Data4);
  } else {
    flags |= DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;
  }
  return RegisterDeviceNotificationA(window, &filter, flags);
}

} // namespace

MessageWindow::MessageWindow(Procedure procedure, bool deviceNotices)
    : MessageWindow(std::move(procedure), std::vector<Guid>{}) {
  if (deviceNotices && m_impl->window) {
    if (HDEVNOTIFY all = RegisterNotices(m_impl->window, nullptr))
      m_impl->notices.push_back(all);
  }
}

MessageWindow::MessageWindow(Procedure procedure, const std::vector<Guid>& noticeClasses)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->procedure = std::move(procedure);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &Impl::WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = ClassName;
  RegisterClassA(&windowClass); // a second window finds the class already there
  // The standard overlapped window, never shown: a top-level window, so that the system's
  // broadcast of changed device nodes reaches it as well as the notices registered below.
  m_impl->window = CreateWindowExA(0, ClassName, "NULL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 150,
                                   nullptr, nullptr, instance, nullptr);
  if (!m_impl->window)
    return;
  SetWindowLongPtrA(m_impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_impl.get()));
  for (const Guid& interfaceClass : noticeClasses) {
    HDEVNOTIFY notices = RegisterNotices(m_impl->window, &interfaceClass);
    if (!notices) {
      // One class refused: every class rather than missing the owner's devices.
      for (HDEVNOTIFY registered : m_impl->notices)
        UnregisterDeviceNotification(registered);
      m_impl->notices.clear();
      if (HDEVNOTIFY all = RegisterNotices(m_impl->window, nullptr))
        m_impl->notices.push_back(all);
      return;
    }
    m_impl->notices.push_back(notices);
  }
  m_impl->classNotices = !noticeClasses.empty();
}

MessageWindow::~MessageWindow() {
  for (HDEVNOTIFY notices : m_impl->notices)
    UnregisterDeviceNotification(notices);
  if (m_impl->window) {
    SetWindowLongPtrA(m_impl->window, GWLP_USERDATA, 0);
    // Messages still queued for the window are dropped.
    MSG message;
    while (PeekMessageA(&message, m_impl->window, 0, 0, PM_REMOVE)) {
    }
    DestroyWindow(m_impl->window);
  }
}

bool MessageWindow::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!m_impl->window)
    return Windows::Fail(ERROR_INVALID_WINDOW_HANDLE);
  const bool deviceChange = message == MessageDeviceChange;
  if (deviceChange && m_impl->deviceChangeQueued.exchange(true))
    return true;
  if (PostMessageA(m_impl->window, message, wParam, lParam))
    return true;
  if (deviceChange)
    m_impl->deviceChangeQueued.store(false);
  return Windows::FailWithSystemError();
}

void MessageWindow::SetWakeHandler(WakeHandler) {
  // The GUI thread's message loop already runs the window's messages; nobody needs waking.
}

std::size_t MessageWindow::DispatchPending() {
  std::size_t count = 0;
  MSG message;
  while (m_impl->window && PeekMessageA(&message, m_impl->window, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&message);
    ++count;
  }
  return count;
}

bool MessageWindow::WaitForMessage(std::uint32_t timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG message;
    if (m_impl->window && PeekMessageA(&message, m_impl->window, 0, 0, PM_NOREMOVE))
      return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline)
      return false;
    // Wakes for any message that arrived since the look above, ours or not; the loop looks
    // again.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, 0);
  }
}

} // namespace Platform
