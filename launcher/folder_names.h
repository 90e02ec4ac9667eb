// Names of the working folder, the engine file and the fallback folder.
#pragma once

namespace zu {

extern const char kWorkFolderStem[];   // "_zu_kp_temp"
extern const char kEngineFileName[];   // "zusetup.exe"
extern const char kFallbackFolder[];   // "c:\\temp"
// The mutex through which launchers of one session take turns with their folders.
extern const char kFolderGuardName[];  // "Local\\zu_kp_temp_folder_guard"

// Builds the candidate folder "<parent>_zu_kp_temp_<n>" and its engine file
// "<folder>\zusetup.exe" (parent ends with a backslash). Both buffers hold 260
// bytes; false, with nothing written, when the engine file's path would not fit.
bool BuildCandidate(const char* parent, int n, char* folder, char* engineFile);

// Appends a backslash to the path (260 bytes) unless it is empty or ends with one.
// False when there is no room for it.
bool EnsureTrailingBackslash(char* path);

} // namespace zu
