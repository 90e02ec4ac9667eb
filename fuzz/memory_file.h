// A file held in memory for the payload reader: zeros up to `base`, then `data`.
// A large file costs nothing but its data, so a few fuzz bytes can stand near the
// scan's far edges. Reads can be capped (short reads) or made to fail at one call.
#pragma once
#include <cstddef>
#include <cstring>
#include "payload_reader.h"

namespace zu_test {

struct MemoryFile {
  const unsigned char* data = nullptr;
  size_t dataSize = 0;
  unsigned long long base = 0;   // offset of data[0]; every byte below it is 0
  unsigned readCap = 0;          // at most this many bytes per read; 0: no cap
  unsigned failAtCall = 0;       // this read call (1 = first) fails; 0: none fails
  unsigned calls = 0;
  unsigned long long pos = 0;

  unsigned long long Size() const { return base + dataSize; }

  static void Seek(void* file, unsigned offset) { static_cast<MemoryFile*>(file)->pos = offset; }

  static unsigned Read(void* file, void* buffer, unsigned count) {
    MemoryFile* f = static_cast<MemoryFile*>(file);
    if (++f->calls == f->failAtCall) return 0xFFFFFFFFu;  // what _lread gives on failure
    unsigned long long left = f->pos < f->Size() ? f->Size() - f->pos : 0;
    unsigned n = count;
    if (f->readCap && n > f->readCap) n = f->readCap;
    if (n > left) n = (unsigned)left;
    f->CopyOut(static_cast<unsigned char*>(buffer), n);
    f->pos += n;
    return n;
  }

  zu::FileReader Reader() { return zu::FileReader{this, Seek, Read}; }

private:
  void CopyOut(unsigned char* out, unsigned n) const {
    unsigned long long at = pos;
    unsigned zeros = at < base ? (unsigned)(base - at < n ? base - at : n) : 0;
    memset(out, 0, zeros);
    if (n > zeros) memcpy(out + zeros, data + (at + zeros - base), n - zeros);
  }
};

} // namespace zu_test
