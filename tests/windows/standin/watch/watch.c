/* orla-tessa-watch: waits for the window of the Windows program, hooks what its GUI thread sets
   on its controls (see watchhook.c) and prints "button X Y", the screen position of the middle of
   its Update button, so that a script can press it as a user would: once at the start and again
   for every line it reads, and before each of those the texts the window's static controls show. The hook lasts until
   this program's standard input ends. */
#include <windows.h>

#include <stdio.h>

/* Prints the text every static control of the window shows now ("static <text>", line breaks as
   spaces), also what the program set before the hook was in place. */
static BOOL CALLBACK PrintStatic(HWND child, LPARAM unused) {
  char kind[64] = "", text[1024];
  int i, length;
  (void)unused;
  GetClassNameA(child, kind, sizeof kind);
  if (_stricmp(kind, "Static") != 0)
    return TRUE;
  length = GetWindowTextA(child, text, sizeof text);
  for (i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n')
      text[i] = ' ';
  if (length > 0)
    printf("static %s\n", text);
  return TRUE;
}

int main(void) {
  HWND window = NULL, button = NULL;
  HMODULE hook;
  HHOOK handle;
  RECT rect;
  int i;
  char line[64];
  int asked = 0;
  for (i = 0; i < 1200 && !(window = FindWindowA(NULL, "Orla Tessa OS Update")); ++i)
    Sleep(50);
  if (!window) {
    fprintf(stderr, "orla-tessa-watch: no window \"Orla Tessa OS Update\" within a minute\n");
    return 1;
  }
  hook = LoadLibraryA("orla-tessa-watchhook.dll");
  if (!hook) {
    fprintf(stderr, "orla-tessa-watch: cannot load orla-tessa-watchhook.dll (error %lu)\n", GetLastError());
    return 1;
  }
  handle = SetWindowsHookExA(WH_CALLWNDPROCRET, (HOOKPROC)(void*)GetProcAddress(hook, "WatchProc"), hook,
                             GetWindowThreadProcessId(window, NULL));
  if (!handle) {
    fprintf(stderr, "orla-tessa-watch: SetWindowsHookEx failed (error %lu)\n", GetLastError());
    return 1;
  }
  /* The Update button is the one whose text is "&Update" (its label with the mnemonic), somewhere
     below the window. */
  for (i = 0; i < 200 && !button; ++i) {
    HWND child = NULL;
    while ((child = FindWindowExA(window, child, NULL, NULL)) && !button) {
      HWND inner = FindWindowExA(child, NULL, "Button", "&Update");
      button = inner ? inner : FindWindowExA(window, NULL, "Button", "&Update");
    }
    if (!button)
      Sleep(50);
  }
  if (!button) {
    fprintf(stderr, "orla-tessa-watch: no Update button\n");
    return 1;
  }
  /* Where it is now, and again for every line read: the window may still be laid out. */
  do {
    /* Not at the start: the window may still be in the making, and asking its controls for their
       texts then can meet a control the program has not finished setting up. */
    if (asked)
      EnumChildWindows(window, PrintStatic, 0);
    asked = 1;
    if (!GetWindowRect(button, &rect)) {
      fprintf(stderr, "orla-tessa-watch: the Update button is gone\n");
      return 1;
    }
    printf("button %ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    fflush(stdout);
  } while (fgets(line, sizeof line, stdin));
  UnhookWindowsHookEx(handle);
  return 0;
}
