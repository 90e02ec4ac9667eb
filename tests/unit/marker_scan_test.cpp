/*
 * Tests zu::FindMarker, which returns the offset of the first 16-byte marker (byte k is 224 + k /
 * 2) lying wholly within the given length, or -1. It also tests zu::ToggleLeadIn, which XORs the
 * first min(size, 64) bytes with 0xA5, so applying it twice restores the input.
 */
#include <gtest/gtest.h>
#include <vector>
#include "marker_scan.h"
#include "payload_format.h"

namespace {

void PutMarker(std::vector<unsigned char>& b, size_t at) {
  for (unsigned k = 0; k < zu::kMarkerSize; ++k) b[at + k] = (unsigned char)(224 + k / 2);
}

TEST(MarkerScan, MarkerFollowsTheRule) {
  for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(zu::MarkerByte(k), 224 + k / 2);
}

TEST(MarkerScan, FoundOnlyWhollyInsideTheChunk) {
  const unsigned n = zu::kScanChunkSize;
  struct { size_t at; long expect; } cases[] = {
      {0, 0}, {62208, 62208}, {n - 16, (long)(n - 16)},  // ends with the chunk's last byte
  };
  for (auto& c : cases) {
    std::vector<unsigned char> b(n, 0);
    PutMarker(b, c.at);
    EXPECT_EQ(zu::FindMarker(b.data(), n), c.expect) << c.at;
  }
  // Straddling the chunk's end: the chunk holds only the marker's first bytes.
  for (unsigned cut = 1; cut < 16; ++cut) {
    std::vector<unsigned char> b(n + 16, 0);
    // The marker starts cut bytes past n - 16, so its last cut bytes lie beyond the length passed
    // in.
    PutMarker(b, n - 16 + cut);
    EXPECT_EQ(zu::FindMarker(b.data(), n), -1) << cut;
  }
}

TEST(MarkerScan, FirstOfTwoAndNearMissesAndShortChunks) {
  // The filler equals the marker's first byte, so partial matches surround both markers.
  std::vector<unsigned char> b(1000, 0xE0);
  PutMarker(b, 700);
  PutMarker(b, 300);
  EXPECT_EQ(zu::FindMarker(b.data(), 1000), 300);
  std::vector<unsigned char> miss(64, 0);
  PutMarker(miss, 10);
  // Offset 25 is marker byte 15, which the rule sets to 231 (0xE7); 0xE6 breaks only that last
  // byte.
  miss[25] = 0xE6;  // last byte differs
  EXPECT_EQ(zu::FindMarker(miss.data(), 64), -1);
  PutMarker(miss, 0);
  EXPECT_EQ(zu::FindMarker(miss.data(), 15), -1);  // fewer than 16 bytes: no position
  EXPECT_EQ(zu::FindMarker(miss.data(), 16), 0);
  EXPECT_EQ(zu::FindMarker(miss.data(), 0), -1);
}

TEST(LeadIn, TogglesAtMost64BytesAndUndoesItself) {
  for (unsigned size : {0u, 1u, 63u, 64u, 65u, 300u}) {
    std::vector<unsigned char> e(size + 8);
    for (size_t i = 0; i < e.size(); ++i) e[i] = (unsigned char)(i * 7);
    std::vector<unsigned char> orig = e;
    zu::ToggleLeadIn(e.data(), size);
    for (size_t i = 0; i < e.size(); ++i) {
      // For example, size 65 toggles bytes 0 to 63 only, and the 8 spare bytes are never touched.
      bool inLeadIn = i < size && i < 64;
      ASSERT_EQ(e[i], inLeadIn ? (orig[i] ^ 0xA5) : orig[i]) << size << " " << i;
    }
    zu::ToggleLeadIn(e.data(), size);
    EXPECT_EQ(e, orig);
  }
}

} // namespace
