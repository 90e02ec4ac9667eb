#!/usr/bin/env python3
"""Writes the launcher's resource script and its inputs into OUT_DIR: setup.rc
(copied), the icon file, the version block and the manifest.

usage: make_resources.py OUT_DIR ARCH   (ARCH: x86 for the shipped build, amd64)
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True  # keep the source tree clean when run from the build
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import icon_art  # noqa: E402
import manifest  # noqa: E402
import version_block  # noqa: E402
from marker_rule import assert_no_marker  # noqa: E402

ICON_SIZES_IN_BYTES = {48: 9640, 32: 4264, 16: 1128}
OUTPUTS = ("setup.ico", "version.bin", "setup.manifest")
SOURCES = ("make_resources.py", "icon_art.py", "manifest.py", "version_block.py",
           "marker_rule.py", "setup.rc")


def _here():
    return os.path.dirname(os.path.abspath(__file__))


def _check_sources():
    for name in SOURCES:
        with open(os.path.join(_here(), name), "rb") as f:
            assert_no_marker(f.read(), name)


def _icon():
    images = []
    for size in icon_art.SIZES:
        data = icon_art.image_bytes(size)
        if len(data) != ICON_SIZES_IN_BYTES[size]:
            raise SystemExit(f"{size}px icon image is {len(data)} bytes")
        assert_no_marker(data, f"the {size}px icon image")
        images.append((size, data))
    return icon_art.ico_file(images)


def _write(path, data):
    assert_no_marker(data, os.path.basename(path))
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 3 or argv[2] not in ("x86", "amd64"):
        raise SystemExit(__doc__)
    out_dir, arch = argv[1], argv[2]
    _check_sources()
    os.makedirs(out_dir, exist_ok=True)
    contents = (_icon(), version_block.build(), manifest.build(arch))
    for name, data in zip(OUTPUTS, contents):
        _write(os.path.join(out_dir, name), data)
    # The script goes next to its inputs, so windres finds them by name.
    shutil.copyfile(os.path.join(_here(), "setup.rc"), os.path.join(out_dir, "setup.rc"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
