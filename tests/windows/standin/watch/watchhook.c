/* Loaded into the Windows program by orla-tessa-watch's hook: after every text a static control
   takes and every position a progress bar takes, one line goes to the file named by
   MORVIK_WATCH_LOG ("text <control id> <text>" with line breaks as spaces, "gauge <value>"), in the
   order the program set them. Read by scripts/update-windows.sh. */
#include <windows.h>
#include <commctrl.h>

#include <stdio.h>
#include <string.h>

static void Append(const char* line) {
  char path[MAX_PATH];
  HANDLE file;
  DWORD written;
  if (!GetEnvironmentVariableA("MORVIK_WATCH_LOG", path, sizeof path))
    return;
  file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return;
  WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
  CloseHandle(file);
}

__declspec(dllexport) LRESULT CALLBACK WatchProc(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT* message = (const CWPRETSTRUCT*)lParam;
  if (code == HC_ACTION && message) {
    char kind[64] = "";
    GetClassNameA(message->hwnd, kind, sizeof kind);
    if (message->message == WM_SETTEXT && _stricmp(kind, "Static") == 0) {
      char text[1024];
      char line[1100];
      int i, length = GetWindowTextA(message->hwnd, text, sizeof text);
      for (i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n')
          text[i] = ' ';
      snprintf(line, sizeof line, "text %d %s\n", GetDlgCtrlID(message->hwnd), text);
      Append(line);
    } else if (message->message == PBM_SETPOS && _stricmp(kind, PROGRESS_CLASSA) == 0) {
      char line[64];
      snprintf(line, sizeof line, "gauge %d\n", (int)SendMessageA(message->hwnd, PBM_GETPOS, 0, 0));
      Append(line);
    }
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}
