/*
 * Fills the platform table with the real Windows functions and keeps a writable copy that the
 * launcher calls through.
 */
#include "platform.h"

static void* HeapBlockAlloc(SIZE_T size) { return HeapAlloc(GetProcessHeap(), 0, size); }
static void HeapBlockFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// The entries are positional, so their order must follow the member order of PlatformApi.
const PlatformApi g_realApi = {
    HeapBlockAlloc, HeapBlockFree,
    GetModuleFileNameA, _lopen, _llseek, _lread, _lcreat, _lwrite, _lclose,
    GetTempPathA, GetCurrentDirectoryA, SetCurrentDirectoryA, CreateDirectoryA, DeleteFileA,
    RemoveDirectoryA, GetFileAttributesA, GetDiskFreeSpaceA, GetLastError, CreateFileA,
    CreateMutexA, WaitForSingleObject, ReleaseMutex, CloseHandle,
    GetCurrentProcess, OpenProcessToken, GetTokenInformation, LoadLibraryA, GetProcAddress,
    FreeLibrary, LocalFree,
    ShellExecuteExA, MsgWaitForMultipleObjects, PeekMessageA, TranslateMessage, DispatchMessageA,
    GetExitCodeProcess, Sleep,
    MessageBoxA, LoadCursorA, SetCursor,
    GetModuleHandleA,
};

// Starts as a copy of the real table, so a test can overwrite one entry and restore it from
// g_realApi.
PlatformApi g_api = g_realApi;
