// The payload that a setup builder appends to the launcher, and the scan that finds it.
// Shared by the launcher and the tools that build payloads: change nothing here alone.
#pragma once

namespace zu {

// Where the scan looks for the marker.
const unsigned kScanStart = 32000;        // never below this offset
const unsigned kScanChunkSize = 128000;   // one buffer, reused for every chunk
const unsigned kScanChunkLimit = 0xA00000; // a chunk must start below 10 MiB

// The 16-byte marker. Byte k is kMarkerBase + k / 2; the image never holds the
// 16 bytes in a row, so they are computed, not stored.
const unsigned kMarkerSize = 16;
const unsigned char kMarkerBase = 0xE0;
inline unsigned char MarkerByte(unsigned k) { return (unsigned char)(kMarkerBase + k / 2); }

// Header behind the marker: indicator (1), compression type (1), total size (8),
// engine size (8), all little-endian; the engine bytes follow at once.
const unsigned kIndicatorWidth = 1;
const unsigned kCompressionTypeWidth = 1;
const unsigned kTotalSizeWidth = 8;
const unsigned kEngineSizeWidth = 8;
const unsigned kHeaderSize = kMarkerSize + kIndicatorWidth + kCompressionTypeWidth +
                             kTotalSizeWidth + kEngineSizeWidth; // 34

// The engine's scrambled lead-in: its first kLeadInLength bytes (an executable's
// DOS header) are stored XORed with kLeadInKey.
const unsigned kLeadInLength = 64;
const unsigned char kLeadInKey = 0xA5;

// Scrambles or restores the lead-in in place; never touches a byte past size.
void ToggleLeadIn(unsigned char* engine, unsigned size);

} // namespace zu
