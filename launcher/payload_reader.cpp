/*
 * Finds the payload appended to the launcher and reads its header, both through the caller's
 * FileReader. ScanForMarker returns the marker's absolute offset, and ReadPayloadHeader takes that
 * offset as markerOffset. A result of 0 can only mean "none", since every hit lies at kScanStart
 * or beyond.
 */
#include "payload_reader.h"
#include "marker_scan.h"
#include "messages.h"
#include "payload_format.h"
#include "result_codes.h"

namespace zu {

unsigned long long ScanForMarker(const FileReader& file, unsigned char* chunk) {
  unsigned offset = kScanStart;
  file.seek(file.file, offset);
  while (offset < kScanChunkLimit) {
    unsigned n = file.read(file.file, chunk, kScanChunkSize);
    // By the reader's contract, 0 is the end of the file and anything above the requested count is
    // a failed read.
    if (n == 0 || n > kScanChunkSize) return 0;
    long at = FindMarker(chunk, n);
    // at is relative to the chunk. With a full first read, a marker at byte 100 of the second
    // chunk lies at 32000 + 128000 + 100 = 160100.
    if (at >= 0) return (unsigned long long)offset + (unsigned long)at;
    offset += n;
  }
  return 0;
}

namespace {

struct HeaderField {
  unsigned width;
  int failCode;
  const char* message;
};

const HeaderField kHeaderFields[] = {
    {kIndicatorWidth, kResultNoPayload, kMsgNoIndicator},
    {kCompressionTypeWidth, kResultNoPayload, kMsgNoCompressionType},
    {kTotalSizeWidth, kResultNoPayload, kMsgNoTotalSize},
    {kEngineSizeWidth, kResultNoEngineSize, kMsgNoEngineSize},
};

} // namespace

int ReadPayloadHeader(const FileReader& file, unsigned long long markerOffset,
                      PayloadHeader* header, const char** message) {
  header->dataOffset = markerOffset + kMarkerSize;
  header->fieldsRead = 0;
  header->indicator = 0;
  header->compressionType = 0;
  header->totalSize = 0;
  header->engineSize = 0;
  // Little-endian fields read straight into their destinations (x86 and x64 alike).
  void* destinations[] = {&header->indicator, &header->compressionType, &header->totalSize,
                          &header->engineSize};
  for (const HeaderField& field : kHeaderFields) {
    file.seek(file.file, (unsigned)header->dataOffset);
    // fieldsRead doubles as the index into destinations, so kHeaderFields must list the fields in
    // the same order.
    unsigned n = file.read(file.file, destinations[header->fieldsRead], field.width);
    if (n != field.width) {
      *message = field.message;
      return field.failCode;
    }
    // From a marker at 160100 the fields sit at 160116, 160117, 160118 and 160126, leaving
    // dataOffset at 160134, which is the marker plus kHeaderSize.
    header->dataOffset += field.width;
    ++header->fieldsRead;
  }
  return kResultOk;
}

} // namespace zu
