"""The launcher's icon: an open carton with an arrow going into it, drawn here.

The picture is a list of shapes in unit coordinates (0..1, y down), painted back
to front and sampled 4 x 4 times per pixel, so edges get partial alpha.
"""

import struct

SIZES = (48, 32, 16)  # the order of the group's entries; icon ids follow it
SUBSAMPLES = 4
BITMAPINFOHEADER_SIZE = 40
BITS_PER_PIXEL = 32

OUTLINE = (0x4A, 0x2E, 0x14)
TOP_INSIDE = (0x8A, 0x5A, 0x2A)
LEFT_FACE = (0xD9, 0xA4, 0x5E)
RIGHT_FACE = (0xB7, 0x80, 0x42)
FLAP = (0xEC, 0xC5, 0x8A)
TAPE = (0xF4, 0xE2, 0xB8)
ARROW = (0x2F, 0x8F, 0xD8)
ARROW_EDGE = (0x16, 0x4C, 0x86)

# Carton corners: top face left/back/right/front, then the bottom corners.
TL, TB, TR, TF = (0.10, 0.46), (0.50, 0.34), (0.90, 0.46), (0.50, 0.58)
BL, BR, BF = (0.10, 0.82), (0.90, 0.82), (0.50, 0.96)

ARROW_SHAPE = [(0.41, 0.03), (0.59, 0.03), (0.59, 0.30), (0.74, 0.30),
               (0.50, 0.55), (0.26, 0.30), (0.41, 0.30)]


def _shapes():
    """Painted in this order; later shapes cover earlier ones."""
    left_flap = [TL, TF, (0.30, 0.70), (0.00, 0.55)]
    right_flap = [TF, TR, (1.00, 0.55), (0.70, 0.70)]
    tape = [(0.47, 0.59), (0.53, 0.59), (0.53, 0.95), (0.47, 0.95)]
    return [
        ("fill", [TL, TB, TR, TF], TOP_INSIDE),
        ("line", [TL, TB, TR], OUTLINE),
        ("fill", ARROW_SHAPE, ARROW),
        ("line", ARROW_SHAPE + [ARROW_SHAPE[0]], ARROW_EDGE),
        ("fill", [TL, TF, BF, BL], LEFT_FACE),
        ("fill", [TF, TR, BR, BF], RIGHT_FACE),
        ("fill", tape, TAPE),
        ("line", [TL, TF, BF, BL, TL], OUTLINE),
        ("line", [TF, TR, BR, BF], OUTLINE),
        ("fill", left_flap, FLAP),
        ("line", left_flap + [left_flap[0]], OUTLINE),
        ("fill", right_flap, FLAP),
        ("line", right_flap + [right_flap[0]], OUTLINE),
    ]


def _inside(poly, x, y):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        (xi, yi), (xj, yj) = poly[i], poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def _near(path, x, y, half_width):
    for (ax, ay), (bx, by) in zip(path, path[1:]):
        dx, dy = bx - ax, by - ay
        t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
        t = min(1.0, max(0.0, t))
        px, py = ax + t * dx - x, ay + t * dy - y
        if px * px + py * py <= half_width * half_width:
            return True
    return False


def _colour_at(shapes, x, y, half_width):
    for kind, points, colour in reversed(shapes):
        if kind == "fill" and _inside(points, x, y):
            return colour
        if kind == "line" and _near(points, x, y, half_width):
            return colour
    return None


def render(size):
    """Rows top to bottom of (r, g, b, a) tuples."""
    shapes = _shapes()
    half_width = max(1.0 / size, 0.028) / 2  # about one pixel at every size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = []
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (px + (sx + 0.5) / SUBSAMPLES) / size
                    y = (py + (sy + 0.5) / SUBSAMPLES) / size
                    colour = _colour_at(shapes, x, y, half_width)
                    if colour:
                        hits.append(colour)
            if not hits:
                row.append((0, 0, 0, 0))
                continue
            r, g, b = (sum(c[i] for c in hits) // len(hits) for i in range(3))
            row.append((r, g, b, 255 * len(hits) // (SUBSAMPLES * SUBSAMPLES)))
        rows.append(row)
    return rows


def image_bytes(size):
    """An RT_ICON image: header, BGRA pixels bottom-up, then the 1-bit AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", BITMAPINFOHEADER_SIZE, size, 2 * size, 1,
                         BITS_PER_PIXEL, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_stride = 4 * ((size + 31) // 32)
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:  # transparent where nothing is drawn
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    data = header + colour + mask
    expected = BITMAPINFOHEADER_SIZE + 4 * size * size + size * mask_stride
    assert len(data) == expected, (size, len(data), expected)
    return bytes(data)


def ico_file(images):
    """An .ico file holding the images in the given order; windres turns it into
    one RT_GROUP_ICON and an RT_ICON per image."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1,
                               BITS_PER_PIXEL, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)
