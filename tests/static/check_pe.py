#!/usr/bin/env python3
"""Static checks of the shipped 32-bit setup.exe, which cannot run here.

usage: check_pe.py FILE CHECK...   CHECK is one of the names in CHECKS, or all.
Prints one line per check and exits 1 if any failed.
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pe_file import IMAGE_FILE_MACHINE_I386, PeError, PeFile  # noqa: E402

IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
DYNAMIC_BASE = 0x40
NX_COMPAT = 0x100
LANGUAGE_EN_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

ALLOWED_DLLS = ("kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "msvcrt.dll")
ALLOWED_DLL_PREFIXES = ("api-ms-win-crt-",)
FORBIDDEN_FUNCTIONS = ("ConvertSidToStringSidA",)
RUNTIME_DLL_PREFIXES = ("libstdc++", "libgcc", "libwinpthread")

# (type, name): size in bytes. Nothing else may be in the resource tree.
EXPECTED_RESOURCES = {
    (RT_ICON, 1): 9640,
    (RT_ICON, 2): 4264,
    (RT_ICON, 3): 1128,
    (RT_GROUP_ICON, 101): 6 + 3 * 14,
    (RT_VERSION, 1): 856,
    (RT_MANIFEST, 1): 1139,
}

MARKER_LENGTH = 16
MARKER_BASE = 0xE0


def payload_marker():
    """Byte k is 0xE0 + k / 2; built from the rule so no source holds it."""
    return bytes(MARKER_BASE + k // 2 for k in range(MARKER_LENGTH))


def check_machine(pe):
    if pe.machine != IMAGE_FILE_MACHINE_I386:
        return [f"machine is {pe.machine:#x}, not {IMAGE_FILE_MACHINE_I386:#x} (i386)"]
    return []


def check_subsystem(pe):
    if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        return [f"subsystem is {pe.subsystem}, not {IMAGE_SUBSYSTEM_WINDOWS_GUI} (GUI)"]
    return []


def _dll_allowed(name):
    lower = name.lower()
    return lower in ALLOWED_DLLS or lower.startswith(ALLOWED_DLL_PREFIXES)


def check_imports(pe):
    failures = []
    for dll, functions in pe.imports().items():
        if not _dll_allowed(dll):
            failures.append(f"imports from {dll}")
        for name in FORBIDDEN_FUNCTIONS:
            if name in functions:
                failures.append(f"imports {name} from {dll}")
    return failures


def check_dll_characteristics(pe):
    failures = []
    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (NX_COMPAT, "NX_COMPAT")):
        if not pe.dll_characteristics & flag:
            failures.append(f"DllCharacteristics {pe.dll_characteristics:#x} lacks {name}")
    return failures


def check_marker(pe):
    marker = payload_marker()
    hits = []
    at = pe.data.find(marker)
    while at >= 0:
        hits.append(f"payload marker at file offset {at}")
        at = pe.data.find(marker, at + 1)
    return hits


def check_runtime_dlls(pe):
    return [f"depends on {dll}" for dll in pe.imports()
            if dll.lower().startswith(RUNTIME_DLL_PREFIXES)]


def check_stripped(pe):
    if pe.symbol_table or pe.symbol_count:
        return [f"COFF symbol table at {pe.symbol_table:#x} with {pe.symbol_count} symbols"]
    return []


def _resource_label(r):
    return f"resource type {r.type} name {r.name} language {r.language}"


def check_resources(pe):
    failures = []
    seen = set()
    for r in pe.resources():
        key = (r.type, r.name)
        seen.add(key)
        if key not in EXPECTED_RESOURCES:
            failures.append(f"unexpected {_resource_label(r)}")
            continue
        if r.language != LANGUAGE_EN_US:
            failures.append(f"{_resource_label(r)}: language is not {LANGUAGE_EN_US}")
        if len(r.data) != EXPECTED_RESOURCES[key]:
            failures.append(f"{_resource_label(r)}: {len(r.data)} bytes, "
                            f"not {EXPECTED_RESOURCES[key]}")
        if payload_marker() in r.data:
            failures.append(f"{_resource_label(r)} holds the payload marker")
    for type_, name in sorted(set(EXPECTED_RESOURCES) - seen):
        failures.append(f"missing resource type {type_} name {name}")
    return failures


CHECKS = {
    "machine": check_machine,
    "subsystem": check_subsystem,
    "imports": check_imports,
    "dll-characteristics": check_dll_characteristics,
    "marker": check_marker,
    "runtime-dlls": check_runtime_dlls,
    "stripped": check_stripped,
    "resources": check_resources,
}


def run(pe, names):
    """Returns {check name: [failure, ...]}."""
    results = {}
    for name in names:
        try:
            results[name] = CHECKS[name](pe)
        except PeError as e:
            results[name] = [f"unreadable: {e}"]
    return results


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    path, names = argv[1], argv[2:]
    if names == ["all"]:
        names = list(CHECKS)
    unknown = [n for n in names if n not in CHECKS]
    if unknown:
        raise SystemExit(f"unknown checks: {', '.join(unknown)}\n{__doc__}")
    if not os.path.isfile(path):
        print(f"FAIL: {path} does not exist (build the win32 preset first)")
        return 1
    try:
        pe = PeFile.load(path)
    except PeError as e:
        print(f"FAIL: {path} is no PE file we can read: {e}")
        return 1
    failed = False
    for name, failures in run(pe, names).items():
        for failure in failures:
            print(f"FAIL {name}: {failure}")
        if not failures:
            print(f"ok   {name}")
        failed = failed or bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
