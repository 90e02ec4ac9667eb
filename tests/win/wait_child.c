/* A process for the wait tests to wait on: it ends with the code asked by
 * "child:exit=<n>" once the event named by "child:event=<name>" is set (or after
 * 30 seconds, so that a failing test never leaves it behind). */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

static const char* Token(const char* line, const char* key) {
  const char* p = strstr(line, key);
  return p ? p + strlen(key) : NULL;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
  (void)instance; (void)previous; (void)show;
  const char* code = Token(tail, "child:exit=");
  const char* name = Token(tail, "child:event=");
  if (name) {
    char event[128] = {0};
    size_t n = strcspn(name, " \"");
    if (n >= sizeof event) n = sizeof event - 1;
    memcpy(event, name, n);
    HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, event);
    if (h) {
      WaitForSingleObject(h, 30000);
      CloseHandle(h);
    }
  }
  return code ? (int)strtoul(code, NULL, 10) : 0;
}
