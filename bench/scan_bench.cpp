// Times the launcher's payload scan over a file without a marker: the worst case,
// in which all 82 chunks are read and every position is compared. The scan is the
// launcher's own platform-free code; the file comes from memory and from disk.
//
// usage: scan_bench FILE_TO_WRITE [runs]
// Prints one line per case: bytes scanned, chunks, median time per run, MB/s.
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "memory_file.h"
#include "payload_format.h"
#include "payload_reader.h"

namespace {

const size_t kFileSize = 10 * 1024 * 1024 + 512 * 1024;  // 10.5 MiB, past the last chunk

// Counts what the scan asked for on top of another reader.
struct Counting {
  zu::FileReader inner;
  unsigned long long bytes = 0;
  unsigned chunks = 0;

  static void Seek(void* f, unsigned offset) {
    Counting* c = static_cast<Counting*>(f);
    c->inner.seek(c->inner.file, offset);
  }
  static unsigned Read(void* f, void* buffer, unsigned count) {
    Counting* c = static_cast<Counting*>(f);
    unsigned n = c->inner.read(c->inner.file, buffer, count);
    if (n && n <= count) {
      c->bytes += n;
      ++c->chunks;
    }
    return n;
  }
};

struct DiskFile {
  int fd;
  static void Seek(void* f, unsigned offset) { lseek(static_cast<DiskFile*>(f)->fd, offset, SEEK_SET); }
  static unsigned Read(void* f, void* buffer, unsigned count) {
    ssize_t n = read(static_cast<DiskFile*>(f)->fd, buffer, count);
    return n < 0 ? 0xFFFFFFFFu : (unsigned)n;
  }
};

// Runs the scan `runs` times through reader; prints the figures of the last run and
// the median time.
void Time(const char* name, const zu::FileReader& reader, int runs) {
  std::vector<unsigned char> chunk(zu::kScanChunkSize);
  std::vector<double> ms;
  Counting counting;
  for (int i = 0; i < runs; ++i) {
    counting = Counting{reader};
    zu::FileReader r{&counting, Counting::Seek, Counting::Read};
    auto t0 = std::chrono::steady_clock::now();
    unsigned long long marker = zu::ScanForMarker(r, chunk.data());
    auto t1 = std::chrono::steady_clock::now();
    if (marker) {
      fprintf(stderr, "%s: a marker where there is none, at %llu\n", name, marker);
      exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double median = ms[ms.size() / 2];
  printf("  %-34s %10llu bytes  %2u chunks  median %7.2f ms (min %.2f, max %.2f, %d runs)  %7.1f MB/s\n",
         name, counting.bytes, counting.chunks, median, ms.front(), ms.back(), runs,
         counting.bytes / 1e6 / (median / 1e3));
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: scan_bench FILE_TO_WRITE [runs]\n");
    return 2;
  }
  int runs = argc > 2 ? atoi(argv[2]) : 15;
  if (runs < 1) runs = 1;

  // Zeros: one compare per position. 0xE0 everywhere: every position matches the
  // marker's first two bytes before it fails, the most work a file without a marker
  // can give the plain comparison.
  struct Fill {
    const char* name;
    unsigned char byte;
  } fills[] = {{"zeros", 0x00}, {"0xE0 (3 compares a position)", 0xE0}};
  for (const Fill& fill : fills) {
    std::vector<unsigned char> bytes(kFileSize, fill.byte);
    printf("file of %zu bytes, no marker, filled with %s\n", kFileSize, fill.name);

    zu_test::MemoryFile memory;
    memory.data = bytes.data();
    memory.dataSize = bytes.size();
    Time("in memory", memory.Reader(), runs);

    FILE* out = fopen(argv[1], "wb");
    if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out)) {
      fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
    DiskFile disk{open(argv[1], O_RDONLY)};
    if (disk.fd < 0) return 1;
    Time("from the file (page cache warm)", zu::FileReader{&disk, DiskFile::Seek, DiskFile::Read},
         runs);
    close(disk.fd);
  }
  remove(argv[1]);
  return 0;
}
