#pragma once
// The hidden window: a queue of messages that any thread posts and the GUI thread runs, one at a
// time, in the order they were posted (a hidden window with PostMessageA on Windows). The window
// also receives the system's device-change notices as MessageDeviceChange.

#include "platform/Guid.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Platform {

// Message numbers as the window sees them.
constexpr std::uint32_t MessageDeviceChange = 0x0219;
constexpr std::uint32_t DeviceNodesChanged = 0x0007; // wParam of a device-change notice
constexpr std::uint32_t MessageUser = 0x0400;        // first number free for the program
constexpr std::uint32_t MessageUserLast = 0x7FFF;    // last: the window's own range ends here

struct WindowMessage {
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

class MessageWindow {
public:
  using Procedure = std::function<void(const WindowMessage&)>;
  using WakeHandler = std::function<void()>;

  // GUI thread. The procedure runs, on the GUI thread, every MessageDeviceChange and every
  // message from MessageUser to MessageUserLast; other numbers (other programs' broadcasts) never
  // reach it. With deviceNotices the window receives a MessageDeviceChange whenever a device
  // interface appears or goes away (changes close together may come as one notice).
  MessageWindow(Procedure procedure, bool deviceNotices);
  // The same, with notices only for the interfaces of these classes where the system can tell
  // them apart (Windows); where it cannot register for them one by one, for every class.
  MessageWindow(Procedure procedure, const std::vector<Guid>& noticeClasses);
  // GUI thread. Messages still queued are dropped.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Any thread. False and the last error if the message cannot be queued. A MessageDeviceChange
  // while another still waits in the queue is merged into that one.
  bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

  // Set on the GUI thread before anything is posted. Runs on the posting thread whenever a
  // message lands in an empty queue; it must only ask the GUI thread to call DispatchPending
  // soon (the program hands that to the toolkit's event queue), never dispatch itself.
  void SetWakeHandler(WakeHandler wake);

  // GUI thread. Runs the messages queued now and those they post, in order; returns how many.
  std::size_t DispatchPending();

  // GUI thread (tests pump with it). Waits until a message is queued or timeoutMs passed; true
  // when one is queued.
  bool WaitForMessage(std::uint32_t timeoutMs);

  struct Impl;

private:
  std::unique_ptr<Impl> m_impl;
};

} // namespace Platform
