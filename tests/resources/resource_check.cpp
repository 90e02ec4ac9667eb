// resource_check EXE [x86|amd64]: checks the icon group, version block and manifest
// of a setup.exe (by default the shipped 32-bit one, whose manifest names x86).
// Exits 0 when every check passed; prints one line per failed check.
#include <cstdio>
#include <cstring>
#include <string>

#include "resource_checks.h"

namespace {

// Wine maps the Unix root to drive Z:, so a path from the build runs as Z:\...
std::string WindowsPath(const char* path) {
    std::string result = path;
    if (result.empty() || result[0] != '/')
        return result;
    result = "Z:" + result;
    for (char& c : result)
        if (c == '/')
            c = '\\';
    return result;
}

std::string ReadAll(const std::string& path) {
    std::string data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.append(chunk, n);
    std::fclose(f);
    return data;
}

// The payload is found by its marker, so the file must not hold it before a payload
// is appended. Byte k of the marker is 0xE0 + k / 2.
void CheckNoMarker(CheckLog& log, const std::string& path) {
    log.Section("marker");
    std::string marker;
    for (int k = 0; k < 16; ++k)
        marker += static_cast<char>(0xE0 + k / 2);
    std::string data = ReadAll(path);
    if (!log.Expect(!data.empty(), "cannot read " + path))
        return;
    size_t at = data.find(marker);
    log.Expect(at == std::string::npos, "payload marker at file offset " + std::to_string(at));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::printf("usage: resource_check EXE [x86|amd64]\n");
        return 2;
    }
    std::string path = WindowsPath(argv[1]);
    const char* arch = argc == 3 ? argv[2] : "x86";
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("FAIL %s does not exist (build the win32 preset first)\n", path.c_str());
        return 1;
    }
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        std::printf("FAIL cannot load %s as data: error %lu\n", path.c_str(), GetLastError());
        return 1;
    }
    CheckLog log;
    CheckInventory(log, module);
    CheckIcons(log, module);
    CheckVersion(log, module, path.c_str());
    CheckManifest(log, module, path.c_str(), arch);
    FreeLibrary(module);
    CheckNoMarker(log, path);
    if (log.Failures()) {
        std::printf("%d check(s) failed for %s\n", log.Failures(), path.c_str());
        return 1;
    }
    std::printf("all resource checks passed for %s\n", path.c_str());
    return 0;
}
