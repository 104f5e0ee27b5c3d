/*
 * Tells whether the standard streams are terminals, counts interrupts and hands out input lines
 * once they can be read. The system runs the control handler on a thread of its own, so it shares
 * just an atomic counter with TakeInterrupts. ReadWaitingLine keeps unfinished input in a static
 * string between calls, without a lock.
 */
#include "platform/Console.h"

#include <windows.h>

#include <atomic>
#include <io.h>

namespace Platform {

namespace {
std::atomic<int> g_interrupts{0};

BOOL WINAPI CountInterrupt(DWORD kind) {
  if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT || kind == CTRL_CLOSE_EVENT) {
    g_interrupts.fetch_add(1);
    // TRUE stops the default handler, which would end the process.
    return TRUE;
  }
  return FALSE;
}
} // namespace

bool IsTerminal(ConsoleStream stream) {
  const int fd = stream == ConsoleStream::Input ? 0 : stream == ConsoleStream::Output ? 1 : 2;
  return _isatty(fd) != 0;
}

void CatchInterrupts() { SetConsoleCtrlHandler(CountInterrupt, TRUE); }

// Reading and clearing are one step, so an interrupt arriving meanwhile is kept for the next call.
int TakeInterrupts() { return g_interrupts.exchange(0); }

bool ReadWaitingLine(std::string& line) {
  static std::string pending;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    const auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      // From "ab\r\ncd" the caller gets "ab", and "cd" stays for a later call.
      pending.erase(0, end + 1);
      return true;
    }
    DWORD available = 0;
    if (GetFileType(input) == FILE_TYPE_PIPE) {
      if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return false;
    } else if (GetFileType(input) == FILE_TYPE_CHAR) {
      INPUT_RECORD records[64];
      DWORD count = 0;
      if (!PeekConsoleInputA(input, records, 64, &count))
        return false;
      // In line mode a console read blocks until Enter, so the read waits for that key press among
      // the peeked records, which stay queued.
      bool enter = false;
      for (DWORD i = 0; i < count; ++i)
        enter = enter || (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown &&
                          records[i].Event.KeyEvent.uChar.AsciiChar == '\r');
      if (!enter)
        return false;
      available = 256;
    } else {
      return false;
    }
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(input, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0)
      return false;
    pending.append(buffer, got);
  }
}

} // namespace Platform
