#!/usr/bin/env python3
"""Prints setup.exe's size, by section and by resource.

usage: bench/size.py [SETUP_EXE]   (default: build/win32/setup.exe)
"""

import os
import sys

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "static"))

from pe_file import PeFile  # noqa: E402

RESOURCE_TYPES = {3: "RT_ICON", 14: "RT_GROUP_ICON", 16: "RT_VERSION", 24: "RT_MANIFEST"}


def kib(n):
    return f"{n / 1024:8.2f} KiB"


def main(argv):
    path = argv[1] if len(argv) > 1 else os.path.join(ROOT, "build", "win32", "setup.exe")
    pe = PeFile.load(path)
    size = len(pe.data)
    print(f"{path}: {size} bytes = {kib(size).strip()}")
    print(f"\n{'section':10} {'file bytes':>10} {'in memory':>10}")
    print(f"{'(headers)':10} {pe.size_of_headers:10}")
    for s in pe.sections:
        print(f"{s.name:10} {s.raw_size:10} {s.virtual_size:10}")
    overlay = size - pe.image_end()
    if overlay:
        print(f"{'(overlay)':10} {overlay:10}")
    print(f"\n{'resource':28} {'bytes':>6}")
    total = 0
    for r in pe.resources():
        label = f"{RESOURCE_TYPES.get(r.type, r.type)} {r.name} lang {r.language}"
        print(f"{label:28} {len(r.data):6}")
        total += len(r.data)
    print(f"{'resource data in all':28} {total:6}  ({kib(total).strip()}, "
          f"{100 * total / size:.1f}% of the file)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
