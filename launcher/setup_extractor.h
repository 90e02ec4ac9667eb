// The launcher's one object: the whole state of a run and the steps that use it.
#pragma once
#include <windows.h>
#include "result_codes.h"

// Set by /~DBG: show the engine's command line before the start, keep its files.
extern int g_bDebug;

class CSetupExtractor {
public:
  CSetupExtractor();
  virtual ~CSetupExtractor();

  int Run();
  DWORD GetModulePath();
  int FindDataSegment();
  BOOL CreateFolderPath(char* path);
  int PrepareTempFolder();
  int ExtractSetupEngine();
  BOOL SidToString(PSID sid, LPSTR* text);
  int RunSetupEngine();

  char m_szError[2048];
  char m_szCommandLine[2048];
  char m_szTempRoot[260];
  BOOL m_bWait;
  BOOL m_bEngineRan;
  unsigned char m_nCompressionType;
  unsigned long long m_nTotalSize;
  char m_szModulePath[260];
  char m_szEnginePath[260];
  char m_szTempFolder[260];
  HFILE m_hArchive;
  unsigned long long m_nDataOffset;
  unsigned long long m_nEngineSize;
  HFILE m_hEngine;
  DWORD m_dwExitCode;

  // Set when the working folder is a "c:\temp" that this run did not create: the
  // clean-up must not remove a folder that the user owns.
  BOOL m_bKeepTempFolder;
  // Held while this launcher chooses its folder and writes its engine, and again for
  // its clean-up, so that another launcher's naming loop or clean-up cannot touch a
  // fresh folder, nor this clean-up a folder that another launcher has just taken.
  HANDLE m_hFolderGuard;
  // The written engine file, open for reading without delete or write sharing from
  // its close until the start call has returned: no other launcher can delete it, in
  // any session, and its folder cannot be removed. HFILE_ERROR while not held.
  HFILE m_hEngineHold;
  // The working folder, open for reading without delete sharing from its creation until
  // the engine file is held (the file then keeps it), or until the clean-up: no other
  // launcher can remove it and make it again as its own. INVALID_HANDLE_VALUE while not
  // held.
  HANDLE m_hFolderHold;

private:
  CSetupExtractor(const CSetupExtractor&);
  CSetupExtractor& operator=(const CSetupExtractor&);

  void AcquireFolderGuard();
  void ReleaseFolderGuard();
  void ReleaseFolder();
  BOOL HoldEngineFile();
  void ReleaseEngineFile();
  void CleanUp();
  // The identifier step: the user's SID as text (release with LocalFree), or null.
  LPSTR ReadUserSidText();
  void WaitForEngine(HANDLE process);
  int Fail(int code, const char* message);
};
