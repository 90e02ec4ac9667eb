/*
 * Compares chunk bytes with the marker, and masks the engine's lead-in.
 */
#include "marker_scan.h"
#include "payload_format.h"

namespace zu {

long FindMarker(const unsigned char* chunk, unsigned count) {
  if (count < kMarkerSize) return -1;
  for (unsigned i = 0; i + kMarkerSize <= count; ++i) {
    unsigned k = 0;
    while (k < kMarkerSize && chunk[i + k] == MarkerByte(k)) ++k;
    if (k == kMarkerSize) return (long)i;
  }
  return -1;
}

void ToggleLeadIn(unsigned char* engine, unsigned size) {
  // An engine shorter than the lead-in has only its own bytes toggled; applying the XOR twice
  // restores them.
  unsigned n = size < kLeadInLength ? size : kLeadInLength;
  for (unsigned i = 0; i < n; ++i) engine[i] ^= kLeadInKey;
}

} // namespace zu
