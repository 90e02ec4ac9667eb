// The version block 1: its size and layout as stored, then what Windows' version
// functions read from the file.
#include <cstring>
#include <string>
#include <vector>

#include "resource_checks.h"

namespace {

// kTable is the string-table key, and it matches the Translation pair 0x0409 and 0 that
// CheckTranslation requires.
const WORD kVersionId = 1;
const size_t kVersionBlockSize = 856;
const WORD kTextValue = 1;
const char kTable[] = "04090000";
// Gives both the stored order that CheckLayout requires and the keys that CheckStrings queries.
const char* const kKeys[] = {"Comments",         "CompanyName", "FileDescription",
                             "FileVersion",      "InternalName", "LegalCopyright",
                             "OriginalFilename", "ProductName",  "ProductVersion"};

// One node of the stored block: wLength, wValueLength, wType, the key in UTF-16,
// the value, then children, each part starting on a 32-bit boundary.
struct Node {
    size_t length = 0;
    WORD valueLength = 0;
    WORD type = 0;
    std::string key;
    std::vector<Node> children;
};

// Rounds up to a multiple of 4: 6 gives 8, 8 stays 8, 9 gives 12.
size_t Align4(size_t at) {
    return (at + 3) & ~size_t(3);
}

// Copies two bytes in host order. A read past the end gives 0, so a cut-off block ends the key
// there and yields a length of 0, which ParseNode rejects.
WORD Word(const std::string& block, size_t at) {
    WORD w = 0;
    if (at + 2 <= block.size())
        std::memcpy(&w, block.data() + at, 2);
    return w;
}

// Keys are ASCII here; any other character is kept as '?'.
bool ParseNode(const std::string& block, size_t at, size_t limit, Node& node, int depth) {
    // The depth limit of 4 covers root (0), StringFileInfo (1), table (2) and strings (3), and
    // stops runaway recursion. The 6-byte header must fit before limit.
    if (at + 6 > limit || depth > 4)
        return false;
    node.length = Word(block, at);
    node.valueLength = Word(block, at + 2);
    node.type = Word(block, at + 4);
    size_t end = at + node.length;
    // A node shorter than its own header, or one that runs past its parent's end, stops the walk.
    if (node.length < 6 || end > limit)
        return false;
    size_t p = at + 6;
    for (; p + 2 <= end && Word(block, p) != 0; p += 2)
        node.key += Word(block, p) < 0x80 ? static_cast<char>(Word(block, p)) : '?';
    // Adding 2 skips the key's NUL before aligning. For the root: 6 header bytes plus 15 units of
    // "VS_VERSION_INFO" reach 36; adding 2 and aligning gives 40; then the 52-byte fixed part ends
    // at 92.
    p = Align4(p + 2);
    // Text values count UTF-16 units, binary ones bytes.
    p = Align4(p + node.valueLength * (node.type == kTextValue ? 2 : 1));
    // Each child is bounded by this node's end, and the next child starts at the aligned offset
    // after the previous child's length.
    while (p < end) {
        Node child;
        if (!ParseNode(block, p, end, child, depth + 1))
            return false;
        node.children.push_back(child);
        // ParseNode rejects lengths below 6, so p always advances and the loop ends.
        p = Align4(p + child.length);
    }
    return true;
}

void CheckLayout(CheckLog& log, const std::string& block) {
    Node root;
    if (!log.Expect(ParseNode(block, 0, block.size(), root, 0), "block cannot be walked"))
        return;
    // CheckVersion has already fixed the block size, so this confirms that wLength agrees with it
    // and that nothing trails the root.
    log.Expect(root.length == kVersionBlockSize, "root wLength is " + std::to_string(root.length));
    log.Expect(root.key == "VS_VERSION_INFO", "root key is \"" + root.key + "\"");
    log.Expect(root.valueLength == sizeof(VS_FIXEDFILEINFO),
               "fixed part is " + std::to_string(root.valueLength) + " bytes");
    // Requires exactly StringFileInfo then VarFileInfo, with a single table under StringFileInfo;
    // otherwise the indexing below would not be valid.
    bool shape = root.children.size() == 2 && root.children[0].key == "StringFileInfo" &&
                 root.children[1].key == "VarFileInfo" &&
                 root.children[0].children.size() == 1;
    if (!log.Expect(shape, "block does not hold StringFileInfo with one table, then VarFileInfo"))
        return;
    const Node& table = root.children[0].children[0];
    log.Expect(table.key == kTable, "string table is \"" + table.key + "\"");
    std::string order, want;
    for (const Node& s : table.children)
        order += s.key + (s.type == kTextValue ? " " : "(binary) ");
    for (const char* key : kKeys)
        want += std::string(key) + " ";
    log.Expect(order == want, "string keys are [" + order + "], expected [" + want + "]");
}

void CheckFixed(CheckLog& log, const VS_FIXEDFILEINFO& f) {
    log.Expect(f.dwSignature == VS_FFI_SIGNATURE, "signature " + Hex(f.dwSignature));
    log.Expect(f.dwStrucVersion == 0, "structure version " + Hex(f.dwStrucVersion));
    log.Expect(f.dwFileVersionMS == 0 && f.dwFileVersionLS == 0, "file version is not 0.0.0.0");
    log.Expect(f.dwProductVersionMS == 0 && f.dwProductVersionLS == 0,
               "product version is not 0.0.0.0");
    log.Expect(f.dwFileFlagsMask == 0 && f.dwFileFlags == 0, "file flags or mask not 0");
    log.Expect(f.dwFileOS == VOS__WINDOWS32, "file OS " + Hex(f.dwFileOS));
    log.Expect(f.dwFileType == VFT_APP, "file type " + Hex(f.dwFileType));
    log.Expect(f.dwFileSubtype == 0, "file subtype " + Hex(f.dwFileSubtype));
    log.Expect(f.dwFileDateMS == 0 && f.dwFileDateLS == 0, "file date not 0");
}

// Queries the copy from GetFileVersionInfoA, not the raw resource, and treats each value as a
// NUL-terminated string.
void CheckStrings(CheckLog& log, std::vector<char>& info) {
    for (const char* key : kKeys) {
        std::string query = std::string("\\StringFileInfo\\") + kTable + "\\" + key;
        char* value = nullptr;
        UINT length = 0;
        if (!log.Expect(VerQueryValueA(info.data(), query.c_str(), (void**)&value, &length) &&
                            value,
                        query + " not found"))
            continue;
        std::string text(value);
        bool isVersion = !std::strcmp(key, "FileVersion") || !std::strcmp(key, "ProductVersion");
        if (isVersion)
            log.Expect(text == "0.0.0.0", std::string(key) + " is \"" + text + "\"");
        else
            log.Expect(!text.empty(), std::string(key) + " is empty");
    }
}

// Translation must be one pair of WORDs, language then code page, which is 4 bytes in total.
void CheckTranslation(CheckLog& log, std::vector<char>& info) {
    WORD* pair = nullptr;
    UINT length = 0;
    if (!log.Expect(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", (void**)&pair,
                                   &length) && pair,
                    "no Translation"))
        return;
    log.Expect(length == 2 * sizeof(WORD), "Translation is " + std::to_string(length) + " bytes");
    log.Expect(pair[0] == 0x0409 && pair[1] == 0,
               "Translation is " + Hex(pair[0]) + ", code page " + Hex(pair[1]));
}

} // namespace

void CheckVersion(CheckLog& log, HMODULE module, const char* path) {
    log.Section("version");
    std::string block = ReadResource(log, module, RT_VERSION, kVersionId);
    // A block of any other size stops here, before the layout walk and the file-based checks.
    if (!log.Expect(block.size() == kVersionBlockSize,
                    "version block is " + std::to_string(block.size()) + " bytes"))
        return;
    CheckLayout(log, block);
    DWORD ignored = 0;
    // Reads the file by path, which is a second route independent of the module loaded as data.
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (!log.Expect(size > 0, "GetFileVersionInfoSize failed: " + std::to_string(GetLastError())))
        return;
    std::vector<char> info(size);
    if (!log.Expect(GetFileVersionInfoA(path, 0, size, info.data()) != FALSE,
                    "GetFileVersionInfo failed"))
        return;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The "\\" query returns the fixed part, and its length must equal the struct's size before it
    // is read.
    if (log.Expect(VerQueryValueA(info.data(), "\\", (void**)&fixed, &length) && fixed &&
                       length == sizeof *fixed,
                   "no fixed part"))
        CheckFixed(log, *fixed);
    CheckStrings(log, info);
    CheckTranslation(log, info);
}
