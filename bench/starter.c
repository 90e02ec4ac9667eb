/* The floor of the whole-run benchmark: starts the program named by its command-line
   tail, waits for it to end and returns its exit code. Nothing else: no payload, no
   copy, no folder. Built as is, it starts with CreateProcess; built with
   -DZU_START_WITH_SHELL (and shell32), with ShellExecuteEx as the launcher does, to
   show what that call alone costs; with -DZU_WAIT_CURSOR (and user32) it also sets
   the wait cursor first, as the launcher does, which brings up the window system. */
#include <windows.h>
#ifdef ZU_START_WITH_SHELL
#include <shellapi.h>
#endif

static HANDLE Start(LPSTR path) {
#ifdef ZU_START_WITH_SHELL
  SHELLEXECUTEINFOA start;
  ZeroMemory(&start, sizeof start);
  start.cbSize = sizeof start;
  start.fMask = SEE_MASK_NOCLOSEPROCESS;
  start.lpVerb = "open";
  start.lpFile = path;
  start.nShow = SW_SHOWNORMAL;
  return ShellExecuteExA(&start) ? start.hProcess : NULL;
#else
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, path, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
    return NULL;
  CloseHandle(process.hThread);
  return process.hProcess;
#endif
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  DWORD code = 1;
  HANDLE process;
  (void)instance; (void)previous; (void)show;
#ifdef ZU_WAIT_CURSOR
  SetCursor(LoadCursorA(NULL, IDC_WAIT));
#endif
  process = Start(tail);
  if (!process) return 2;
  WaitForSingleObject(process, INFINITE);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return (int)code;
}
