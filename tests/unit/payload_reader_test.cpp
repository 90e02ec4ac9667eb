/*
 * Tests zu::ScanForMarker and zu::ReadPayloadHeader through MemoryFile's seek and read callbacks.
 * The scan seeks to 32000, reads 128000-byte chunks (82 at most), stops at a read of 0 or a
 * failure, and returns the first marker lying wholly inside one chunk, or 0. The header that
 * follows the marker is a 1-byte indicator, a 1-byte compression type, then 8-byte totals for
 * total and engine size, each read with its own seek; a short read gives code 52 or 53 with a
 * message.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "messages.h"
#include "payload_format.h"
#include "payload_reader.h"
#include "result_codes.h"

namespace {

// A file in memory that records every seek and every read count asked for.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  size_t pos = 0;
  bool failReads = false;
  std::vector<unsigned> seeks;
  std::vector<unsigned> reads;  // counts asked for

  // Starts zero-filled, so a marker exists only where a test puts one.
  explicit MemoryFile(size_t size) : bytes(size, 0) {}

  static void Seek(void* f, unsigned offset) {
    MemoryFile* m = static_cast<MemoryFile*>(f);
    m->seeks.push_back(offset);
    m->pos = offset;
  }
  static unsigned Read(void* f, void* buffer, unsigned count) {
    MemoryFile* m = static_cast<MemoryFile*>(f);
    m->reads.push_back(count);
    if (m->failReads) return 0xFFFFFFFFu;  // what _lread gives on failure
    // A read at or past the end gives 0, which is what ends the scan.
    size_t left = m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0;
    unsigned n = (unsigned)(count < left ? count : left);
    if (n) memcpy(buffer, m->bytes.data() + m->pos, n);
    m->pos += n;
    return n;
  }
  // The reader holds this, so the MemoryFile must outlive it.
  zu::FileReader Reader() { return zu::FileReader{this, Seek, Read}; }

  void PutMarker(size_t at) {
    for (unsigned k = 0; k < 16; ++k) bytes[at + k] = (unsigned char)(224 + k / 2);
  }
  // Marker and a whole header: indicator, compression type, total and engine size.
  void PutPayload(size_t at, unsigned char indicator, unsigned char ctype,
                  unsigned long long total, unsigned long long engine) {
    PutMarker(at);
    bytes[at + 16] = indicator;
    bytes[at + 17] = ctype;
    // Totals are stored low byte first, 8 bytes each.
    for (unsigned i = 0; i < 8; ++i) bytes[at + 18 + i] = (unsigned char)(total >> (8 * i));
    for (unsigned i = 0; i < 8; ++i) bytes[at + 26 + i] = (unsigned char)(engine >> (8 * i));
  }
  // Each call uses a fresh chunk buffer and starts a new scan from the beginning.
  unsigned long long Scan() {
    std::vector<unsigned char> chunk(zu::kScanChunkSize);
    return zu::ScanForMarker(Reader(), chunk.data());
  }
};

// The first chunk covers offsets 32000 to 159999.
const size_t kFirstChunkEnd = 32000 + 128000;  // 160,000
// 82 chunks end at 32000 + 82 × 128000 = 10528000, so the last place a whole marker fits is
// 10528000 - 16.
const size_t kLastFound = 10527984;

TEST(PayloadScan, WorkedExampleAndItsHeader) {
  MemoryFile f(200000);
  f.PutPayload(94208, 1, 2, 0, 580608);
  EXPECT_EQ(f.Scan(), 94208u);
  // The marker lies within the first chunk, so one read of 128000 is enough.
  EXPECT_EQ(f.reads, std::vector<unsigned>{128000});  // found by the first read
  zu::PayloadHeader h;
  const char* message = nullptr;
  f.seeks.clear();
  f.reads.clear();
  EXPECT_EQ(zu::ReadPayloadHeader(f.Reader(), 94208, &h, &message), kResultOk);
  EXPECT_EQ(h.dataOffset, 94242u);
  EXPECT_EQ(h.fieldsRead, 4u);
  EXPECT_EQ(h.indicator, 1);
  EXPECT_EQ(h.compressionType, 2);
  EXPECT_EQ(h.totalSize, 0u);
  EXPECT_EQ(h.engineSize, 580608u);
  // One seek and one read per field, each to the field's own offset.
  EXPECT_EQ(f.seeks, (std::vector<unsigned>{94224, 94225, 94226, 94234}));
  EXPECT_EQ(f.reads, (std::vector<unsigned>{1, 1, 8, 8}));
}

TEST(PayloadScan, WhereAMarkerCanStand) {
  struct {
    size_t at;
    bool found;
  } cases[] = {
      {0, false},       {31999, false},   {31985, false},  // below the scan's start
      {32000, true},    {94208, true},
      {kFirstChunkEnd - 16, true},                         // ends with the first chunk
      {kFirstChunkEnd - 15, false}, {kFirstChunkEnd - 8, false}, {kFirstChunkEnd - 1, false},
      {kFirstChunkEnd, true},                              // starts the second chunk
      {10400000, true}, {kLastFound, true},                // the last chunk read
      {kLastFound + 1, false}, {10528000, false},          // beyond it
  };
  // Chunks do not overlap, so a marker straddling 160000 is missed by both chunks. A marker ending
  // at 32000, such as the one at 31985, lies below the scan.
  for (auto& c : cases) {
    MemoryFile f(10600000);
    f.PutMarker(c.at);
    EXPECT_EQ(f.Scan(), c.found ? c.at : 0u) << c.at;
  }
}

TEST(PayloadScan, LastMarkerThatCanBeFoundHasItsHeaderBeyondTheLastChunk) {
  // The file holds exactly the marker and its 34-byte header and nothing after.
  MemoryFile f(kLastFound + 34);
  f.PutPayload(kLastFound, 0, 7, 1ull << 40, 1ull << 32);
  EXPECT_EQ(f.Scan(), kLastFound);
  // The marker lies in the 82nd and last chunk, and the header is read beyond it.
  EXPECT_EQ(f.reads.size(), 82u);
  zu::PayloadHeader h;
  const char* message = nullptr;
  EXPECT_EQ(zu::ReadPayloadHeader(f.Reader(), kLastFound, &h, &message), kResultOk);
  EXPECT_EQ(h.dataOffset, kLastFound + 34);
  EXPECT_EQ(h.indicator, 0);
  EXPECT_EQ(h.compressionType, 7);
  EXPECT_EQ(h.totalSize, 1ull << 40);
  EXPECT_EQ(h.engineSize, 1ull << 32);  // stored whole: the engine step refuses it
}

TEST(PayloadScan, FilesWithoutAMarkerReadAtMost82Chunks) {
  struct {
    size_t size;
    std::vector<unsigned> reads;
  } cases[] = {
      {0, {128000}},                       // seek beyond the end, first read gives 0
      {31999, {128000}},
      {32000, {128000}},
      {32015, {128000, 128000}},          // 15 bytes: no position to test
      {160000, {128000, 128000}},
      {160001, {128000, 128000, 128000}},
  };
  // A short read does not end the scan, only a read of 0: size 32015 gives 15 bytes and then 0,
  // while 160001 needs a third read to get 0.
  for (auto& c : cases) {
    MemoryFile f(c.size);
    EXPECT_EQ(f.Scan(), 0u) << c.size;
    EXPECT_EQ(f.reads, c.reads) << c.size;
    EXPECT_EQ(f.seeks, std::vector<unsigned>{32000}) << c.size;
  }
  // Files at or past 10528000 bytes stop after 82 reads without reaching their end.
  for (size_t size : {(size_t)10528000, (size_t)11000000}) {
    MemoryFile f(size);
    EXPECT_EQ(f.Scan(), 0u);
    EXPECT_EQ(f.reads, std::vector<unsigned>(82, 128000)) << size;
  }
}

TEST(PayloadScan, FirstWholeMarkerCounts) {
  MemoryFile f(600000);
  f.PutMarker(400000);
  f.PutMarker(300000);
  EXPECT_EQ(f.Scan(), 300000u);
  // At 159996 the marker straddles the chunk end, so the earlier marker at 300000 still wins.
  f.PutMarker(kFirstChunkEnd - 4);  // straddles: passed over
  EXPECT_EQ(f.Scan(), 300000u);
  f.PutMarker(40000);
  f.PutMarker(50000);
  EXPECT_EQ(f.Scan(), 40000u);
}

TEST(PayloadScan, FailedReadEndsTheScan) {
  MemoryFile f(200000);
  f.PutMarker(94208);
  f.failReads = true;
  // The 0xFFFFFFFF result ends the scan after a single read, with result 0.
  EXPECT_EQ(f.Scan(), 0u);
  EXPECT_EQ(f.reads.size(), 1u);
}

TEST(PayloadHeader, EveryTruncationPoint) {
  const size_t at = 40000;
  struct Expect {
    int code;
    const char* message;
    unsigned fieldsRead;
  };
  // Maps the bytes left after the marker to the outcome: with 9 left, indicator and type are read,
  // total finds only 7 of 8 bytes, and the result is code 52 with 2 fields read and dataOffset at
  // at + 18.
  auto expected = [](size_t left) -> Expect {
    if (left == 0) return {52, "Could not find multi-segment indicator", 0};
    if (left == 1) return {52, "Could not find compression type indicator", 1};
    if (left < 10) return {52, "Could not find total size indicator", 2};
    if (left < 18) return {53, "Could not find setup size", 3};
    return {0, nullptr, 4};
  };
  const unsigned widths[] = {1, 1, 8, 8};
  for (size_t left = 0; left <= 19; ++left) {
    // The file ends left bytes after the marker, so left is the only thing that varies between
    // cases.
    MemoryFile f(at + 16 + left);
    f.PutMarker(at);
    for (size_t i = 0; i < left; ++i) f.bytes[at + 16 + i] = 0x11;
    zu::PayloadHeader h;
    const char* message = nullptr;
    Expect e = expected(left);
    ASSERT_EQ(f.Scan(), at);
    EXPECT_EQ(zu::ReadPayloadHeader(f.Reader(), at, &h, &message), e.code) << left;
    EXPECT_EQ(h.fieldsRead, e.fieldsRead) << left;
    unsigned long long offset = at + 16;
    for (unsigned i = 0; i < e.fieldsRead; ++i) offset += widths[i];
    EXPECT_EQ(h.dataOffset, offset) << left;  // advanced only past whole fields
    if (e.message)
      EXPECT_STREQ(message, e.message) << left;
    else
      EXPECT_EQ(message, nullptr) << left;
  }
  EXPECT_STREQ(zu::kMsgNoIndicator, "Could not find multi-segment indicator");
}

TEST(PayloadHeader, FailedReadIsNotAWholeField) {
  MemoryFile f(100000);
  f.PutPayload(50000, 0, 1, 2, 3);
  f.failReads = true;
  zu::PayloadHeader h;
  const char* message = nullptr;
  // The failed read returns 0xFFFFFFFF, which is not counted as a whole field, so the first
  // field's failure is reported.
  EXPECT_EQ(zu::ReadPayloadHeader(f.Reader(), 50000, &h, &message), 52);
  EXPECT_STREQ(message, "Could not find multi-segment indicator");
  EXPECT_EQ(h.fieldsRead, 0u);
  EXPECT_EQ(h.indicator, 0);  // the caller sets the wait only for a byte that was read
}

TEST(PayloadHeader, ExtremeValuesDecodedWhole) {
  MemoryFile f(100000);
  // Top-bit and all-ones values check that every byte of each field is decoded.
  f.PutPayload(60000, 255, 200, ~0ull, 0x8000000000000001ull);
  zu::PayloadHeader h;
  const char* message = nullptr;
  EXPECT_EQ(zu::ReadPayloadHeader(f.Reader(), 60000, &h, &message), kResultOk);
  EXPECT_EQ(h.indicator, 255);
  EXPECT_EQ(h.compressionType, 200);
  EXPECT_EQ(h.totalSize, ~0ull);
  EXPECT_EQ(h.engineSize, 0x8000000000000001ull);
}

} // namespace
