#!/usr/bin/env python3
"""Shows that each static check catches its fault: every check passes on the
given setup.exe and fails on a copy with that one fault put in.

usage: check_pe_selftest.py FILE
"""

import os
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_pe  # noqa: E402
from pe_file import PeFile  # noqa: E402


def _pe_offset(data):
    return struct.unpack_from("<I", data, 0x3C)[0]


def _put16(data, offset, value):
    struct.pack_into("<H", data, offset, value)


def _rename(data, old, new):
    """Overwrites the NUL-ended name old with new (no longer), padded with NULs."""
    at = data.find(old + b"\0")
    if at < 0 or len(new) > len(old):
        return False
    data[at:at + len(old)] = new.ljust(len(old), b"\0")
    return True


def with_marker(data):
    data += check_pe.payload_marker()
    return True


def as_amd64(data):
    _put16(data, _pe_offset(data) + 4, 0x8664)
    return True


def as_console(data):
    _put16(data, _pe_offset(data) + 24 + 68, 3)
    return True


def without_nx(data):
    at = _pe_offset(data) + 24 + 70
    _put16(data, at, struct.unpack_from("<H", data, at)[0] & ~check_pe.NX_COMPAT)
    return True


def with_symbols(data):
    struct.pack_into("<II", data, _pe_offset(data) + 12, 0x400, 1)
    return True


def with_gcc_runtime(data):
    # Same length as the C runtime's name, so it fits in its place.
    return _rename(data, b"msvcrt.dll", b"libgcc.dll")


def with_sid_text(data):
    pe = PeFile(bytes(data))
    names = [n for fs in pe.imports().values() for n in fs if not n.startswith("#")]
    target = check_pe.FORBIDDEN_FUNCTIONS[0].encode()
    long_enough = [n for n in names if len(n) >= len(target)]
    return bool(long_enough) and _rename(data, long_enough[0].encode(), target)


def with_wrong_manifest_size(data):
    pe = PeFile(bytes(data))
    for r in pe.resources():
        if r.type == check_pe.RT_MANIFEST:
            # The data entry's size field follows its RVA.
            entry = bytes(data).find(struct.pack("<II", r.rva, len(r.data)))
            struct.pack_into("<I", data, entry + 4, len(r.data) - 1)
            return True
    return False


# (fault, check that must catch it)
FAULTS = [
    (with_marker, "marker"),
    (as_amd64, "machine"),
    (as_console, "subsystem"),
    (without_nx, "dll-characteristics"),
    (with_symbols, "stripped"),
    (with_gcc_runtime, "runtime-dlls"),
    (with_gcc_runtime, "imports"),
    (with_sid_text, "imports"),
    (with_wrong_manifest_size, "resources"),
]


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    with open(argv[1], "rb") as f:
        original = f.read()
    failed = False
    clean = check_pe.run(PeFile(original), list(check_pe.CHECKS))
    for name, failures in clean.items():
        if failures:
            print(f"FAIL: {name} already fails on the original: {failures[0]}")
            failed = True
    for fault, name in FAULTS:
        data = bytearray(original)
        if not fault(data):
            print(f"FAIL: could not put {fault.__name__} into the file")
            failed = True
            continue
        failures = check_pe.run(PeFile(bytes(data)), [name])[name]
        print(f"{'ok  ' if failures else 'FAIL'} {name} catches {fault.__name__}"
              + (f": {failures[0]}" if failures else ""))
        failed = failed or not failures
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
