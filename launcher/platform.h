// Every Windows call the launcher makes goes through this one table, so that a test
// can replace an entry to produce a fault that no real machine gives on demand (an
// allocation, the token, the shell start) and put the real function back after.
#pragma once
#include <windows.h>
#include <shellapi.h>

#define ZU_API(name) decltype(&::name) name

struct PlatformApi {
  // Memory: the scan, engine and token buffers.
  void* (*Alloc)(SIZE_T size);
  void (*Free)(void* block);

  // The launcher's own file and the engine file.
  ZU_API(GetModuleFileNameA);
  ZU_API(_lopen);
  ZU_API(_llseek);
  ZU_API(_lread);
  ZU_API(_lcreat);
  ZU_API(_lwrite);
  ZU_API(_lclose);

  // Folders and the disk.
  ZU_API(GetTempPathA);
  ZU_API(GetCurrentDirectoryA);
  ZU_API(SetCurrentDirectoryA);
  ZU_API(CreateDirectoryA);
  ZU_API(DeleteFileA);
  ZU_API(RemoveDirectoryA);
  ZU_API(GetFileAttributesA);
  ZU_API(GetDiskFreeSpaceA);
  ZU_API(GetLastError);
  // The hold on a fresh working folder.
  ZU_API(CreateFileA);

  // The guard between launchers that choose folders at the same moment.
  ZU_API(CreateMutexA);
  ZU_API(WaitForSingleObject);
  ZU_API(ReleaseMutex);
  ZU_API(CloseHandle);

  // The user's identifier.
  ZU_API(GetCurrentProcess);
  ZU_API(OpenProcessToken);
  ZU_API(GetTokenInformation);
  ZU_API(LoadLibraryA);
  ZU_API(GetProcAddress);
  ZU_API(FreeLibrary);
  ZU_API(LocalFree);

  // The engine's start and the wait.
  ZU_API(ShellExecuteExA);
  ZU_API(MsgWaitForMultipleObjects);
  ZU_API(PeekMessageA);
  ZU_API(TranslateMessage);
  ZU_API(DispatchMessageA);
  ZU_API(GetExitCodeProcess);
  ZU_API(Sleep);

  // The user interface.
  ZU_API(MessageBoxA);
  ZU_API(LoadCursorA);
  ZU_API(SetCursor);

  // Start-up: the library search is limited through a call looked up at run time.
  ZU_API(GetModuleHandleA);
};

#undef ZU_API

extern PlatformApi g_api;
// The real functions, for a test that puts an entry back.
extern const PlatformApi g_realApi;
