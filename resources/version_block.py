"""The RT_VERSION resource, laid out byte for byte.

windres always writes 1.0 as the fixed part's structure version; ours keeps it 0,
so the block is built here and attached as raw data.
"""

import struct

BLOCK_SIZE = 856
FIXED_SIGNATURE = 0xFEEF04BD
VOS__WINDOWS32 = 4
VFT_APP = 1
LANGUAGE_EN_US = 0x0409
CODE_PAGE = 0
TYPE_BINARY = 0
TYPE_TEXT = 1

# Key order matters: readers show them as stored.
STRINGS = [
    ("Comments", "Unpacks the setup engine carried by this file and starts it."),
    ("CompanyName", "The Setup Author"),
    ("FileDescription", "Setup Launcher"),
    ("FileVersion", "0.0.0.0"),
    ("InternalName", "setup"),
    ("LegalCopyright", "Copyright (C) The Setup Author"),
    ("OriginalFilename", "setup.exe"),
    ("ProductName", "Setup"),
    ("ProductVersion", "0.0.0.0"),
]


def _utf16z(text):
    return (text + "\0").encode("utf-16-le")


def _pad4(data):
    return data + b"\0" * (-len(data) % 4)


def _node(key, value, value_length, value_type, children=()):
    """One version node: header, key, value, children; each part starts 32-bit aligned.

    wLength covers the node without the padding after its last byte, as rc does.
    """
    body = struct.pack("<HHH", 0, value_length, value_type) + _utf16z(key)
    if value:
        body = _pad4(body) + value
    for child in children:
        body = _pad4(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def _fixed_info():
    # Signature, then structure version, file and product versions, flags mask,
    # flags, OS, type, subtype and date: all 0 except the signature, OS and type.
    return struct.pack("<13I", FIXED_SIGNATURE, 0, 0, 0, 0, 0, 0, 0,
                       VOS__WINDOWS32, VFT_APP, 0, 0, 0)


def _string(key, value):
    return _node(key, _utf16z(value), len(value) + 1, TYPE_TEXT)


def build():
    table_name = f"{LANGUAGE_EN_US:04x}{CODE_PAGE:04x}"
    table = _node(table_name, b"", 0, TYPE_TEXT, [_string(k, v) for k, v in STRINGS])
    string_info = _node("StringFileInfo", b"", 0, TYPE_TEXT, [table])
    translation = struct.pack("<HH", LANGUAGE_EN_US, CODE_PAGE)
    var = _node("Translation", translation, len(translation), TYPE_BINARY)
    var_info = _node("VarFileInfo", b"", 0, TYPE_TEXT, [var])
    fixed = _fixed_info()
    block = _node("VS_VERSION_INFO", fixed, len(fixed), TYPE_BINARY, [string_info, var_info])
    if len(block) != BLOCK_SIZE:
        raise SystemExit(f"version block is {len(block)} bytes, not {BLOCK_SIZE}")
    return block
