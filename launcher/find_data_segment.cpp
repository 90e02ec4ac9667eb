// Finds the payload in the launcher's own file by its marker and reads its header.
#include "marker_scan.h"
#include "messages.h"
#include "payload_format.h"
#include "platform.h"
#include "setup_extractor.h"

namespace {

struct HeaderField {
  unsigned width;
  int failCode;
  const char* message;
};

// Scans from kScanStart in whole chunks with no carry-over; the offset of the first
// marker found, or 0 when there is none in the range.
unsigned long long ScanForMarker(HFILE file, unsigned char* chunk) {
  unsigned offset = zu::kScanStart;
  g_api._llseek(file, (LONG)offset, FILE_BEGIN);
  while (offset < zu::kScanChunkLimit) {
    UINT n = g_api._lread(file, chunk, zu::kScanChunkSize);
    if (n == 0 || n == (UINT)HFILE_ERROR) return 0;
    long at = zu::FindMarker(chunk, n);
    if (at >= 0) return (unsigned long long)offset + (unsigned long)at;
    offset += n;
  }
  return 0;
}

} // namespace

int CSetupExtractor::FindDataSegment() {
  m_hArchive = g_api._lopen(m_szModulePath, OF_READ);
  if (m_hArchive == HFILE_ERROR) return Fail(kResultCannotOpenSelf, zu::kMsgCannotOpenSelf);

  unsigned char* chunk = (unsigned char*)g_api.Alloc(zu::kScanChunkSize);
  if (!chunk) return Fail(kResultNoScanBuffer, zu::kMsgNoScanBuffer);

  unsigned long long marker = ScanForMarker(m_hArchive, chunk);
  g_api.Free(chunk);
  if (!marker) return Fail(kResultNoPayload, zu::kMsgNoMarker);
  m_nDataOffset = marker + zu::kMarkerSize;

  unsigned char indicator = 0;
  m_nCompressionType = 0;
  m_nTotalSize = 0;
  const HeaderField fields[] = {
      {zu::kIndicatorWidth, kResultNoPayload, zu::kMsgNoIndicator},
      {zu::kCompressionTypeWidth, kResultNoPayload, zu::kMsgNoCompressionType},
      {zu::kTotalSizeWidth, kResultNoPayload, zu::kMsgNoTotalSize},
      {zu::kEngineSizeWidth, kResultNoEngineSize, zu::kMsgNoEngineSize},
  };
  // Little-endian fields read straight into their destinations (x86 and x64 alike).
  void* destinations[] = {&indicator, &m_nCompressionType, &m_nTotalSize, &m_nEngineSize};
  for (unsigned i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    g_api._llseek(m_hArchive, (LONG)(DWORD)m_nDataOffset, FILE_BEGIN);
    UINT n = g_api._lread(m_hArchive, destinations[i], fields[i].width);
    if (n != fields[i].width) return Fail(fields[i].failCode, fields[i].message);
    m_nDataOffset += fields[i].width;
    if (i == 0 && indicator == 0) m_bWait = TRUE;
  }
  return kResultOk;
}
