// Finding the payload in a file and reading its header, through a reader that the
// caller supplies: the launcher's own file on Windows, a buffer in the tests.
#pragma once

namespace zu {

struct FileReader {
  void* file;
  // Moves to offset from the start of the file; the result is not needed.
  void (*seek)(void* file, unsigned offset);
  // Reads up to count bytes at the current position and returns how many it read:
  // 0 at the end of the file, anything above count when the read failed.
  unsigned (*read)(void* file, void* buffer, unsigned count);
};

// Scans from kScanStart in chunks of kScanChunkSize read into chunk, starting each
// below kScanChunkLimit, with no bytes carried from one chunk to the next. Returns
// the offset of the first marker wholly inside a chunk, or 0 when there is none.
unsigned long long ScanForMarker(const FileReader& file, unsigned char* chunk);

// The header behind the marker. dataOffset starts at the indicator and advances past
// each field that was read whole; fieldsRead counts them (the indicator is the first).
struct PayloadHeader {
  unsigned long long dataOffset;
  unsigned fieldsRead;
  unsigned char indicator;
  unsigned char compressionType;
  unsigned long long totalSize;
  unsigned long long engineSize;
};

// Reads the four header fields in order behind the marker at markerOffset, seeking
// before each, and stops at the first that is not read whole. Returns kResultOk or
// that field's result code, with its failure text in *message.
int ReadPayloadHeader(const FileReader& file, unsigned long long markerOffset,
                      PayloadHeader* header, const char** message);

} // namespace zu
