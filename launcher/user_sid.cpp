// The current user's security identifier as text, for the engine's command line.
#include "platform.h"
#include "setup_extractor.h"

namespace {

const DWORD kTokenBufferSize = 16384;
const char kAdvapiLibrary[] = "Advapi32.dll";
const char kConvertSidName[] = "ConvertSidToStringSidA";
typedef BOOL(WINAPI* ConvertSidToStringSidFn)(PSID, LPSTR*);

} // namespace

BOOL CSetupExtractor::SidToString(PSID sid, LPSTR* text) {
  // Looked up at run time on each call: the launcher links no conversion function.
  HMODULE library = g_api.LoadLibraryA(kAdvapiLibrary);
  if (!library) return FALSE;
  BOOL ok = FALSE;
  if (sid && text) {
    ConvertSidToStringSidFn convert =
        (ConvertSidToStringSidFn)(void*)g_api.GetProcAddress(library, kConvertSidName);
    if (convert) ok = convert(sid, text);
  }
  g_api.FreeLibrary(library);
  return ok;
}

LPSTR CSetupExtractor::ReadUserSidText() {
  HANDLE token = NULL;
  if (!g_api.OpenProcessToken(g_api.GetCurrentProcess(), TOKEN_QUERY, &token)) return NULL;

  LPSTR text = NULL;
  void* buffer = g_api.Alloc(kTokenBufferSize);
  if (buffer) {
    DWORD returned = 0;
    if (g_api.GetTokenInformation(token, TokenUser, buffer, kTokenBufferSize, &returned)) {
      PSID sid = ((TOKEN_USER*)buffer)->User.Sid;
      if (!SidToString(sid, &text)) text = NULL;
    }
    g_api.Free(buffer);
  }
  g_api.CloseHandle(token);
  return text;
}
