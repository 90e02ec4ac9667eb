// Which resources the file holds: exactly the icon group, its three images, the
// version block and the manifest, each in language 1033 alone.
#include <set>
#include <string>
#include <vector>

#include "resource_checks.h"

namespace {

// One row per resource type: its numeric type id, the exact set of numeric names it must hold, and
// the label used in failure messages. The names are a set, so order does not matter, and both an
// extra and a missing name make the comparison false.
struct Expected {
    ULONG_PTR type;
    std::set<ULONG_PTR> names;
    const char* label;
};

// Built once on first call and shared by both loops in CheckInventory, so the expected type set is
// derived from these rows; adding a row adds both a type and its names.
const std::vector<Expected>& ExpectedResources() {
    static const std::vector<Expected> expected = {
        {(ULONG_PTR)RT_ICON, {1, 2, 3}, "RT_ICON"},
        {(ULONG_PTR)RT_GROUP_ICON, {101}, "RT_GROUP_ICON"},
        {(ULONG_PTR)RT_VERSION, {1}, "RT_VERSION"},
        {(ULONG_PTR)RT_MANIFEST, {1}, "RT_MANIFEST"},
    };
    return expected;
}

// Resource identifiers here are all numbers; a string one is recorded as ~0.
ULONG_PTR IdOf(LPCSTR id) {
    return IS_INTRESOURCE(id) ? (ULONG_PTR)id : ~(ULONG_PTR)0;
}

// Each enumeration callback gets the caller's set through out and casts it back. Returning TRUE
// keeps enumeration going, and duplicates collapse in the set.
BOOL CALLBACK AddType(HMODULE, LPSTR type, LONG_PTR out) {
    reinterpret_cast<std::set<ULONG_PTR>*>(out)->insert(IdOf(type));
    return TRUE;
}

BOOL CALLBACK AddName(HMODULE, LPCSTR, LPSTR name, LONG_PTR out) {
    reinterpret_cast<std::set<ULONG_PTR>*>(out)->insert(IdOf(name));
    return TRUE;
}

// This callback casts out to std::set<WORD>, unlike the other two, so the caller must pass a set
// of that type.
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::set<WORD>*>(out)->insert(language);
    return TRUE;
}

// Prints in ascending order because the set is ordered: {3, 1, 2} gives "{1, 2, 3}" and an empty
// set gives "{}". A string name recorded as ~0 prints as the largest ULONG_PTR value.
std::string List(const std::set<ULONG_PTR>& ids) {
    std::string text;
    for (ULONG_PTR id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return "{" + text + "}";
}

void CheckNamesOfType(CheckLog& log, HMODULE module, const Expected& e) {
    LPCSTR type = MAKEINTRESOURCEA(e.type);
    std::set<ULONG_PTR> names;
    // The enumeration's return value is not checked; if the type is absent, names stays empty and
    // the comparison below reports "{}".
    EnumResourceNamesA(module, type, AddName, (LONG_PTR)&names);
    log.Expect(names == e.names, std::string(e.label) + " names are " + List(names) +
                                     ", expected " + List(e.names));
    for (ULONG_PTR name : names) {
        // A name recorded as ~0 cannot be turned back into an id, so its languages are not
        // enumerated; the names comparison above has already reported it.
        if (name == ~(ULONG_PTR)0)
            continue;
        std::set<WORD> languages;
        EnumResourceLanguagesA(module, type, MAKEINTRESOURCEA(name), AddLanguage,
                               (LONG_PTR)&languages);
        // The set must be exactly {1033}, so a second copy in another language fails, and so does
        // a name with no language at all.
        log.Expect(languages == std::set<WORD>{kLanguageEnUs},
                   std::string(e.label) + " " + std::to_string(name) +
                       " is not in language 1033 alone");
    }
}

} // namespace

std::string ReadResource(CheckLog& log, HMODULE module, LPCSTR type, WORD id) {
    std::string what = "resource type " + std::to_string((ULONG_PTR)type) + " id " +
                       std::to_string(id) + " in language 1033";
    // The language is given explicitly, so a resource stored only under another language counts as
    // not found.
    HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), kLanguageEnUs);
    if (!log.Expect(found != nullptr, what + " not found"))
        return std::string();
    DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    // A zero size also counts as a failure, so callers can take an empty result to mean a failure
    // has been logged.
    if (!log.Expect(bytes != nullptr && size > 0, what + " cannot be loaded"))
        return std::string();
    // The bytes are copied into the returned string, so the result stays usable after the module
    // is freed.
    return std::string(bytes, size);
}

// Checks the type set first, then names and languages for each expected row. The per-row checks
// run even when the types differ, so a single run reports every mismatch.
void CheckInventory(CheckLog& log, HMODULE module) {
    log.Section("inventory");
    std::set<ULONG_PTR> types;
    EnumResourceTypesA(module, AddType, (LONG_PTR)&types);
    std::set<ULONG_PTR> expectedTypes;
    for (const Expected& e : ExpectedResources())
        expectedTypes.insert(e.type);
    log.Expect(types == expectedTypes,
               "resource types are " + List(types) + ", expected " + List(expectedTypes));
    for (const Expected& e : ExpectedResources())
        CheckNamesOfType(log, module, e);
}
