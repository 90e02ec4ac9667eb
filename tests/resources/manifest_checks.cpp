// The manifest 1: bytes and line ends as stored, its items in order, and whether
// Windows' own manifest parser accepts it.
#include <cstring>
#include <string>
#include <vector>

#include "resource_checks.h"

namespace {

// The same id is used to read the bytes and to name the resource for the activation context.
const WORD kManifestId = 1;
// Compared only when arch equals kShippedArch, because a manifest that names another architecture
// has a different length.
const size_t kShippedManifestSize = 1139;
const char kShippedArch[] = "x86";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Holds a reference to the text, so the text must outlive the cursor; at is the offset just past
// the last matched item.
struct Cursor {
    const std::string& text;
    size_t at;
};

// Finds needle at or after the cursor and moves past it; items must come in order.
bool Next(CheckLog& log, Cursor& c, const std::string& needle) {
    // On a miss, at is left unchanged, so later items are still searched from the last good match
    // and each missing item gets its own failure.
    size_t found = c.text.find(needle, c.at);
    if (!log.Expect(found != std::string::npos, "missing, or out of order: " + needle))
        return false;
    c.at = found + needle.size();
    return true;
}

// The next element named tag (through its closing '>'), which must hold every
// attribute in attributes.
std::string Element(CheckLog& log, Cursor& c, const std::string& tag,
                    const std::vector<std::string>& attributes) {
    // The needle ends with a space, so the element must carry at least one attribute. Each
    // attribute is searched as a substring anywhere inside the element, in any order. On failure
    // the result is empty and the cursor does not move.
    if (!Next(log, c, "<" + tag + " "))
        return std::string();
    size_t start = c.at;
    size_t end = c.text.find('>', start);
    if (!log.Expect(end != std::string::npos, "<" + tag + " is not closed"))
        return std::string();
    std::string element = c.text.substr(start, end - start);
    for (const std::string& a : attributes)
        log.Expect(element.find(a) != std::string::npos, "<" + tag + "> lacks " + a);
    // Moving past '>' makes the next search start after this element.
    c.at = end + 1;
    return element;
}

bool IsFourPartVersion(const std::string& v) {
    int parts = 0;
    size_t i = 0;
    while (i < v.size()) {
        size_t digits = 0;
        unsigned long value = 0;
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 6; ++i, ++digits)
            value = value * 10 + (v[i] - '0');
        if (digits == 0 || value > 65535)
            return false;
        ++parts;
        // The post-increment consumes the separator, so any character other than '.' after a
        // number rejects the string.
        if (i < v.size() && v[i++] != '.')
            return false;
        // A trailing dot would end the loop without testing an empty part, so it is rejected here:
        // "1.2.3.4." has four parts but fails.
        if (i == v.size() && v.back() == '.')
            return false;
    }
    return parts == 4;
}

void CheckEncoding(CheckLog& log, const std::string& text) {
    log.Expect(text.compare(0, 3, "\xEF\xBB\xBF") != 0, "starts with a byte-order mark");
    // With MB_ERR_INVALID_CHARS the count is 0 for any invalid sequence; with no output buffer,
    // the call only measures. Empty text never reaches this point because CheckManifest returns
    // first.
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(),
                                   nullptr, 0);
    log.Expect(wide > 0, "is not valid UTF-8");
    int bareLf = 0, bareCr = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Counts lone LF and lone CR separately: "a\nb\r" gives 1 and 1, while "a\r\nb" gives 0
        // and 0.
        bareLf += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
        bareCr += text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    }
    log.Expect(bareLf == 0 && bareCr == 0, "has " + std::to_string(bareLf) + " LF and " +
                                               std::to_string(bareCr) + " CR without CR LF");
    log.Expect(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0,
               "last line is not ended by CR LF");
}

// The first assemblyIdentity after <assembly> is the manifest's own. Its version is taken from
// after version=" (9 characters) up to the next quote; if there is no closing quote, the version
// is empty and fails IsFourPartVersion.
void CheckIdentity(CheckLog& log, Cursor& c, const std::string& arch) {
    std::string identity = Element(log, c, "assemblyIdentity",
        {"processorArchitecture=\"" + arch + "\"", "version=\"", "type=\"win32\"",
         "name=\"setup.exe\""});
    size_t v = identity.find("version=\"");
    if (v == std::string::npos)
        return;
    size_t end = identity.find('"', v + 9);
    std::string version = identity.substr(v + 9, end == std::string::npos ? 0 : end - v - 9);
    log.Expect(IsFourPartVersion(version), "assembly version \"" + version + "\" is not a.b.c.d");
}

void CheckItems(CheckLog& log, const std::string& text, const std::string& arch) {
    // sizeof minus 1 leaves out the terminating NUL of kDeclaration.
    log.Expect(text.compare(0, sizeof kDeclaration - 1, kDeclaration) == 0,
               "does not start with the XML declaration");
    Cursor c{text, 0};
    // From here each item is searched only after the previous one, so this sequence fixes the
    // required order of the elements.
    Next(log, c, "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">");
    CheckIdentity(log, c, arch);
    if (Next(log, c, "<description>")) {
        size_t end = text.find("</description>", c.at);
        log.Expect(end != std::string::npos && end > c.at, "description is empty or not closed");
    }
    Next(log, c, "<dependency>");
    Next(log, c, "<dependentAssembly>");
    // Found after <dependentAssembly>, so this matches the dependency's identity and not the
    // manifest's own, which the cursor has already passed.
    Element(log, c, "assemblyIdentity",
            {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"",
             "version=\"6.0.0.0\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"",
             "processorArchitecture=\"" + arch + "\""});
    Next(log, c, "</dependentAssembly>");
    Next(log, c, "</dependency>");
    Next(log, c, "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">");
    Next(log, c, "<security>");
    Next(log, c, "<requestedPrivileges>");
    Element(log, c, "requestedExecutionLevel",
            {"level=\"requireAdministrator\"", "uiAccess=\"false\""});
    // The closing tags of requestedPrivileges and security are not matched; the search skips
    // straight to </trustInfo>.
    Next(log, c, "</trustInfo>");
    Next(log, c, "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">");
    Next(log, c, "<application>");
    // Each pair holds a name that the preceding XML comment must contain and the Id that its
    // supportedOS must carry, in this order.
    const char* const systems[][2] = {{"Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"},
                                      {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}};
    for (const auto& os : systems) {
        Next(log, c, "<!--");
        // Only the text between "<!--" and the next "-->" is searched for the name; a comment
        // without "-->" fails.
        size_t close = text.find("-->", c.at);
        log.Expect(close != std::string::npos &&
                       text.substr(c.at, close - c.at).find(os[0]) != std::string::npos,
                   std::string("no comment naming ") + os[0] + " before its supportedOS");
        Next(log, c, std::string("<supportedOS Id=\"") + os[1] + "\"/>");
    }
    Next(log, c, "</application>");
    Next(log, c, "</compatibility>");
    Next(log, c, "</assembly>");
    // Counted over the whole text, independent of the cursor, so a third supportedOS anywhere,
    // even inside a comment, fails.
    size_t count = 0;
    for (size_t p = text.find("<supportedOS"); p != std::string::npos;
         p = text.find("<supportedOS", p + 1))
        ++count;
    log.Expect(count == 2, std::to_string(count) + " supportedOS elements");
}

// Windows builds an activation context from the manifest as the loader would; it
// resolves the Common Controls only for this process's own processor, so the check
// runs for a file built for it.
void CheckActivationContext(CheckLog& log, const char* path, const char* arch) {
#ifdef _WIN64
    const char* own = "amd64";
#else
    const char* own = "x86";
#endif
    // Any other architecture returns without logging anything, so the run neither passes nor fails
    // this check.
    if (std::strcmp(arch, own) != 0)
        return;
    ACTCTXA request = {};
    request.cbSize = sizeof request;
    // The flag makes CreateActCtxA use lpResourceName; the manifest is read from the file path,
    // not from the loaded module.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path;
    request.lpResourceName = MAKEINTRESOURCEA(kManifestId);
    HANDLE context = CreateActCtxA(&request);
    // The handle is released only when one was created.
    if (log.Expect(context != INVALID_HANDLE_VALUE,
                   "Windows builds no activation context from it: error " +
                       std::to_string(GetLastError())))
        ReleaseActCtx(context);
}

} // namespace

// Runs the size, encoding, item-order and activation-context checks in that order. Empty text
// means ReadResource has already logged a failure, so nothing further is checked.
void CheckManifest(CheckLog& log, HMODULE module, const char* path, const char* arch) {
    log.Section("manifest");
    std::string text = ReadResource(log, module, RT_MANIFEST, kManifestId);
    if (text.empty())
        return;
    // strcmp returns 0 for equal strings, so the exact size is checked only for the shipped
    // architecture.
    if (!std::strcmp(arch, kShippedArch))
        log.Expect(text.size() == kShippedManifestSize,
                   "manifest is " + std::to_string(text.size()) + " bytes, expected " +
                       std::to_string(kShippedManifestSize));
    CheckEncoding(log, text);
    CheckItems(log, text, arch);
    CheckActivationContext(log, path, arch);
}
