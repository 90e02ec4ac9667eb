// Result codes of the launcher's own failures; the engine's exit codes pass through.
#pragma once

enum {
  kResultOk = 0,
  kResultCannotOpenSelf = 50,
  kResultNoScanBuffer = 51,
  kResultNoPayload = 52,
  kResultNoEngineSize = 53,
  kResultCannotReadEngine = 54,
  kResultCannotStartEngine = 55,  // the engine file not made, not written whole, or not started
  kResultNoTempFolder = 56,
  kResultNoFreeSpace = 57,
};
