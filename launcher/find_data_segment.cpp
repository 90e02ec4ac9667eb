// Finds the payload in the launcher's own file by its marker and reads its header.
#include "messages.h"
#include "payload_format.h"
#include "payload_reader.h"
#include "platform.h"
#include "setup_extractor.h"

namespace {

// The launcher's own file as the payload reader sees it.
void SeekArchive(void* file, unsigned offset) {
  // _llseek takes a signed LONG, so the unsigned offset is cast to it.
  g_api._llseek(*(HFILE*)file, (LONG)offset, FILE_BEGIN);
}

unsigned ReadArchive(void* file, void* buffer, unsigned count) {
  return g_api._lread(*(HFILE*)file, buffer, count);
}

} // namespace

int CSetupExtractor::FindDataSegment() {
  m_hArchive = g_api._lopen(m_szModulePath, OF_READ);
  // The handle stays open after this returns; the destructor closes it.
  if (m_hArchive == HFILE_ERROR) return Fail(kResultCannotOpenSelf, zu::kMsgCannotOpenSelf);

  unsigned char* chunk = (unsigned char*)g_api.Alloc(zu::kScanChunkSize);
  if (!chunk) return Fail(kResultNoScanBuffer, zu::kMsgNoScanBuffer);

  // The reader's file is the address of m_hArchive, so both callbacks use the member handle; the
  // same reader serves both the scan and the header read.
  const zu::FileReader archive = {&m_hArchive, SeekArchive, ReadArchive};
  unsigned long long marker = zu::ScanForMarker(archive, chunk);
  // The buffer is freed before the result is checked, so it is released on both paths.
  g_api.Free(chunk);
  if (!marker) return Fail(kResultNoPayload, zu::kMsgNoMarker);

  zu::PayloadHeader header;
  const char* message = 0;
  int result = zu::ReadPayloadHeader(archive, marker, &header, &message);
  // The header fields are copied even when the read failed part way.
  m_nDataOffset = header.dataOffset;
  m_nCompressionType = header.compressionType;
  m_nTotalSize = header.totalSize;
  m_nEngineSize = header.engineSize;
  // The wait flag is set whenever the first field was read as zero, even if a later field is
  // missing.
  if (header.fieldsRead > 0 && header.indicator == 0) m_bWait = TRUE;
  if (result != kResultOk) return Fail(result, message);
  return kResultOk;
}
