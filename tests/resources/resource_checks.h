// Checks of setup.exe's resources, read through Windows' own resource and version
// functions from the file loaded as data.
#pragma once

#include <windows.h>

#include <string>

#include "check_log.h"

const WORD kLanguageEnUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US); // 1033

// The raw bytes of one resource in language 1033, or an empty string (and a
// failure) when it is missing.
std::string ReadResource(CheckLog& log, HMODULE module, LPCSTR type, WORD id);

void CheckInventory(CheckLog& log, HMODULE module);
void CheckIcons(CheckLog& log, HMODULE module);
void CheckVersion(CheckLog& log, HMODULE module, const char* path);
// arch is the processorArchitecture the manifest names: "x86" in the shipped file.
void CheckManifest(CheckLog& log, HMODULE module, const char* path, const char* arch);
