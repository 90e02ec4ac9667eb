// Finding the payload marker inside one scan chunk.
#pragma once

namespace zu {

// The first position i with i + 16 <= count whose 16 bytes are the marker, or -1.
// A plain comparison at every position, given up at the first differing byte.
long FindMarker(const unsigned char* chunk, unsigned count);

} // namespace zu
