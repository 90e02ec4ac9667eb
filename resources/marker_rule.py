"""The payload marker, computed from its rule so that no source holds it in a row."""

MARKER_LENGTH = 16
MARKER_BASE = 0xE0


def marker_bytes():
    return bytes(MARKER_BASE + k // 2 for k in range(MARKER_LENGTH))


def assert_no_marker(data, what):
    if marker_bytes() in data:
        raise SystemExit(f"{what} holds the payload marker; change it")
