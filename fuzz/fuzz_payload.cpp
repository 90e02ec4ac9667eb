// Runs the launcher's marker scan and header read over arbitrary file contents and
// checks them against a plain reference written from the payload layout alone.
//
// Input: 5 control bytes, then the bytes that are placed in the file.
//   [0]    where the bytes go: low 3 bits pick an anchor (the file's start, the
//          scan's start, chunk edges, the last chunk, the 10 MiB bound), or 7 for
//          anywhere up to ~10.6 MB
//   [1..2] signed distance from the anchor (or, for 7, the offset / 162)
//   [3]    with its top bit set, read call number ([3] & 0x7F) fails
//   [4]    0: whole reads; 1..31: reads of at most that many bytes; more: [4] * 600
// Everything below the placed bytes is zero; the file ends with them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "memory_file.h"
#include "payload_format.h"
#include "payload_reader.h"
#include "fuzz_check.h"

namespace {

// The layout, written out here rather than taken from the launcher's constants.
const unsigned char kMarker[16] = {0xE0, 0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE3, 0xE3,
                                   0xE4, 0xE4, 0xE5, 0xE5, 0xE6, 0xE6, 0xE7, 0xE7};
const unsigned long long kStart = 32000, kChunk = 128000, kLimit = 10485760;
const unsigned long long kLastMarker = 10527984;
const unsigned kWidths[4] = {1, 1, 8, 8};
const int kCodes[4] = {52, 52, 52, 53};
const char* const kMessages[4] = {"Could not find multi-segment indicator",
                                  "Could not find compression type indicator",
                                  "Could not find total size indicator",
                                  "Could not find setup size"};

const unsigned long long kAnchors[7] = {0, 32000, 160000, 288000, 10400000, 10485760, 10528000};

struct Reference {
  const zu_test::MemoryFile& file;
  unsigned calls = 0;

  unsigned char At(unsigned long long x) const {
    return x < file.base ? 0 : file.data[x - file.base];
  }
  // What one read of `want` bytes at `pos` yields; -1 when it fails.
  long long Read(unsigned long long pos, unsigned long long want) {
    if (++calls == file.failAtCall) return -1;
    unsigned long long left = pos < file.Size() ? file.Size() - pos : 0;
    if (file.readCap && want > file.readCap) want = file.readCap;
    return (long long)(want < left ? want : left);
  }
  // The first marker wholly inside a chunk, 0 for none; *chunkEnd the end of its chunk.
  unsigned long long Scan(unsigned long long* chunkEnd) {
    for (unsigned long long start = kStart; start < kLimit;) {
      long long n = Read(start, kChunk);
      if (n <= 0) return 0;
      // Below base every byte is zero, and a marker starts with 0xE0.
      unsigned long long first = start > file.base ? start : file.base;
      for (unsigned long long m = first; m + 16 <= start + (unsigned long long)n; ++m) {
        unsigned k = 0;
        while (k < 16 && At(m + k) == kMarker[k]) ++k;
        if (k == 16) {
          *chunkEnd = start + n;
          return m;
        }
      }
      start += n;
    }
    return 0;
  }
};

unsigned long long LittleEndian(const Reference& ref, unsigned long long at, unsigned width) {
  unsigned long long v = 0;
  for (unsigned i = 0; i < width; ++i) v |= (unsigned long long)ref.At(at + i) << (8 * i);
  return v;
}

void CheckHeader(zu_test::MemoryFile& file, Reference& ref, unsigned long long marker) {
  zu::PayloadHeader h;
  const char* message = nullptr;
  int code = zu::ReadPayloadHeader(file.Reader(), marker, &h, &message);

  unsigned long long pos = marker + 16;
  unsigned whole = 0;
  while (whole < 4 && ref.Read(pos, kWidths[whole]) == (long long)kWidths[whole])
    pos += kWidths[whole++];
  CHECK(file.calls == ref.calls);
  CHECK(h.fieldsRead == whole);
  CHECK(h.dataOffset == pos);
  if (whole < 4) {
    CHECK(code == kCodes[whole]);
    CHECK(message && strcmp(message, kMessages[whole]) == 0);
  } else {
    CHECK(code == 0);
    CHECK(h.dataOffset == marker + 34);
  }
  const unsigned long long values[4] = {h.indicator, h.compressionType, h.totalSize, h.engineSize};
  unsigned long long at = marker + 16;
  for (unsigned i = 0; i < whole; ++i) {
    CHECK(values[i] == LittleEndian(ref, at, kWidths[i]));
    at += kWidths[i];
  }
  for (unsigned i = whole + 1; i < 4; ++i) CHECK(values[i] == 0);  // never read
}

unsigned long long PlaceAt(const uint8_t* control) {
  unsigned anchor = control[0] & 7;
  unsigned raw = (unsigned)control[1] | (unsigned)control[2] << 8;
  if (anchor == 7) return (unsigned long long)raw * 162;
  long long at = (long long)kAnchors[anchor] + (int16_t)raw;
  return at < 0 ? 0 : (unsigned long long)at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  zu_test::MemoryFile file;
  file.base = PlaceAt(data);
  file.failAtCall = (data[3] & 0x80) ? (data[3] & 0x7F) : 0;
  file.readCap = data[4] == 0 ? 0 : data[4] < 32 ? data[4] : data[4] * 600u;
  file.data = data + 5;
  file.dataSize = size - 5;

  // Exactly the launcher's buffer size, so that any byte past it trips the sanitizer.
  std::vector<unsigned char> chunk(zu::kScanChunkSize);
  unsigned long long marker = zu::ScanForMarker(file.Reader(), chunk.data());

  Reference ref{file};
  unsigned long long chunkEnd = 0;
  unsigned long long expected = ref.Scan(&chunkEnd);
  CHECK(marker == expected);
  CHECK(file.calls == ref.calls);
  if (!marker) return 0;

  CHECK(marker >= kStart && marker + 16 <= chunkEnd);
  bool wholeReads = file.readCap == 0 || file.readCap >= kChunk;
  if (wholeReads) {
    CHECK(marker <= kLastMarker);
    CHECK((marker - kStart) % kChunk <= kChunk - 16);
  } else {
    // Short reads move the chunks, but one still starts below the bound.
    CHECK(marker + 16 <= kLimit - 1 + kChunk);
  }
  for (unsigned k = 0; k < 16; ++k) CHECK(ref.At(marker + k) == kMarker[k]);
  CheckHeader(file, ref, marker);
  return 0;
}
