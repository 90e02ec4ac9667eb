; The benchmark's NSIS comparison: a silent installer that does the launcher's job with
; the same engine file. The engine is stored, not compressed; the installer writes it to
; its plugins folder under TEMP, starts it with ExecWait (CreateProcess), returns its exit
; code and deletes the file and the folder. It asks for administrator rights, as the
; launcher's manifest does. Every other setting is NSIS's default, so the stub checks the
; CRC of the whole file at its start, which the launcher does not; -DNO_CRC leaves that out.
; usage: makensis [-DNO_CRC] -DENGINE=PATH -DOUT=PATH nsis_stub.nsi
Target amd64-unicode
SetCompress off
SilentInstall silent
RequestExecutionLevel admin
!ifdef NO_CRC
  CRCCheck off
!endif
Name "bench"
OutFile "${OUT}"

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=zusetup.exe" "${ENGINE}"
  ExecWait '"$PLUGINSDIR\zusetup.exe"' $0
  SetErrorLevel $0
  ; A folder that is the current one cannot be removed.
  SetOutPath "$TEMP"
  Delete "$PLUGINSDIR\zusetup.exe"
  RMDir "$PLUGINSDIR"
SectionEnd
