// The icon group 101 and its three 32-bit images, as the shell reads them.
#include <cstring>
#include <string>

#include "resource_checks.h"

namespace {

#pragma pack(push, 2)
// The group icon layout is packed to 2 bytes, so GroupHeader takes 6 bytes and GroupEntry 14, with
// no padding before bytes.
struct GroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
struct GroupEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitsPerPixel;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

const WORD kIconGroupId = 101;
const WORD kIconType = 1;

struct Image {
    int size;
    DWORD bytes;
    WORD id;
};
// bytes is each RT_ICON resource's size: a 40-byte header, 4 bytes per pixel, then the AND mask.
// For 48 pixels that is 40 + 9216 + 48 * 8 = 9640.
const Image kImages[] = {{48, 9640, 1}, {32, 4264, 2}, {16, 1128, 3}};
const int kImageCount = sizeof kImages / sizeof kImages[0];

std::string Name(const Image& image) {
    return std::to_string(image.size) + "px icon (id " + std::to_string(image.id) + ")";
}

// Each field is tested on its own, so one run lists every mismatched field, not only the first.
void CheckEntry(CheckLog& log, const GroupEntry& e, const Image& want) {
    std::string name = "group entry for the " + Name(want);
    log.Expect(e.width == want.size && e.height == want.size,
               name + ": " + std::to_string(e.width) + " x " + std::to_string(e.height));
    log.Expect(e.colourCount == 0 && e.reserved == 0, name + ": colour count or reserved not 0");
    log.Expect(e.planes == 1, name + ": planes " + std::to_string(e.planes));
    log.Expect(e.bitsPerPixel == 32, name + ": bits per pixel " + std::to_string(e.bitsPerPixel));
    log.Expect(e.bytes == want.bytes, name + ": " + std::to_string(e.bytes) + " bytes");
    log.Expect(e.id == want.id, name + ": icon id " + std::to_string(e.id));
}

// Where alpha is 0 the AND mask must be set, elsewhere clear, or old renderers
// draw the picture with a wrong outline.
void CheckMask(CheckLog& log, const std::string& bits, const Image& want) {
    const int n = want.size;
    const size_t colour = sizeof(BITMAPINFOHEADER);
    // The AND mask follows the colour pixels, and each mask row is padded to 32 bits. So 48 pixels
    // take 6 bytes padded to 8, and 16 pixels take 2 bytes padded to 4.
    const size_t mask = colour + 4 * n * n;
    const int maskStride = 4 * ((n + 31) / 32);
    int opaque = 0, mismatches = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Pixels are stored as blue, green, red, alpha, so byte 3 is alpha. Colour rows and
            // mask rows share one row order, so the same y indexes both.
            unsigned char alpha = bits[colour + 4 * (y * n + x) + 3];
            // Mask bits run most significant first: pixel x is bit 7 - x % 8 of byte x / 8.
            bool masked = (bits[mask + y * maskStride + x / 8] >> (7 - x % 8)) & 1;
            opaque += alpha != 0;
            mismatches += masked != (alpha == 0);
        }
    }
    // An image with no opaque pixel and a full mask would pass the mismatch test, hence this
    // separate check.
    log.Expect(opaque > 0, Name(want) + " is fully transparent");
    log.Expect(mismatches == 0,
               Name(want) + ": AND mask disagrees with alpha at " + std::to_string(mismatches) +
                   " pixels");
}

void CheckImage(CheckLog& log, HMODULE module, const Image& want) {
    std::string bits = ReadResource(log, module, RT_ICON, want.id);
    // Any other size stops here. The exact size is what keeps the header copy and the mask reads
    // inside bits.
    if (!log.Expect(bits.size() == want.bytes,
                    Name(want) + " is " + std::to_string(bits.size()) + " bytes, expected " +
                        std::to_string(want.bytes)))
        return;
    BITMAPINFOHEADER h;
    std::memcpy(&h, bits.data(), sizeof h);
    log.Expect(h.biSize == sizeof h, Name(want) + ": header size " + std::to_string(h.biSize));
    // An icon's header height counts the colour bitmap and the AND mask together, so it is twice
    // the width.
    log.Expect(h.biWidth == want.size && h.biHeight == 2 * want.size,
               Name(want) + ": header says " + std::to_string(h.biWidth) + " x " +
                   std::to_string(h.biHeight) + ", expected width and twice the height");
    log.Expect(h.biPlanes == 1 && h.biBitCount == 32,
               Name(want) + ": not 1 plane of 32 bits per pixel");
    log.Expect(h.biCompression == BI_RGB, Name(want) + ": compressed");
    CheckMask(log, bits, want);
    // 0x00030000 is the icon resource format version this call takes, and TRUE asks for an icon
    // rather than a cursor.
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(&bits[0]), bits.size(), TRUE,
                                          0x00030000, want.size, want.size, LR_DEFAULTCOLOR);
    log.Expect(icon != nullptr, Name(want) + ": Windows does not accept the image");
    if (icon)
        DestroyIcon(icon);
}

} // namespace

void CheckIcons(CheckLog& log, HMODULE module) {
    log.Section("icons");
    std::string group = ReadResource(log, module, RT_GROUP_ICON, kIconGroupId);
    // With the packed layout this is 6 + 3 * 14 = 48 bytes. An exact match is required before any
    // entry is copied out.
    const size_t expectedSize = sizeof(GroupHeader) + kImageCount * sizeof(GroupEntry);
    if (!log.Expect(group.size() == expectedSize, "icon group is " + std::to_string(group.size()) +
                                                      " bytes, expected " +
                                                      std::to_string(expectedSize)))
        return;
    GroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    log.Expect(header.reserved == 0, "icon group reserved word is " + std::to_string(header.reserved));
    log.Expect(header.type == kIconType, "icon group type is " + std::to_string(header.type));
    log.Expect(header.count == kImageCount, "icon group count is " + std::to_string(header.count));
    for (int i = 0; i < kImageCount; ++i) {
        GroupEntry entry;
        // Entry i starts at 6 + 14 * i, so the 16px entry starts at byte 34.
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        CheckEntry(log, entry, kImages[i]);
        // The shell picks an image per size the same way.
        int picked = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(&group[0]), TRUE,
                                                 kImages[i].size, kImages[i].size, LR_DEFAULTCOLOR);
        // The call returns the resource id of the image it would use, so each size must select its
        // own image rather than a neighbour.
        log.Expect(picked == kImages[i].id, "for " + std::to_string(kImages[i].size) +
                                                "px Windows picks icon id " + std::to_string(picked));
        CheckImage(log, module, kImages[i]);
    }
}
