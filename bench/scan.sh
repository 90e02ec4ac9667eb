#!/usr/bin/env bash
# The worst-case payload scan: a 10.5 MiB file without a marker, through the
# launcher's own scan code, built natively with the shipped build's optimisation
# (-Os) and without sanitizers. Prints bytes scanned, chunks, median time and MB/s.
# usage: bench/scan.sh [runs, default 15]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
mkdir -p "$out"
c++ -std=c++17 -Os -Wall -Wextra -I"$root/launcher" -I"$root/fuzz" \
  "$root/bench/scan_bench.cpp" "$root/launcher/payload_reader.cpp" \
  "$root/launcher/marker_scan.cpp" "$root/launcher/messages.cpp" -o "$out/scan_bench"
echo "== payload scan, worst case (native, -Os, $(c++ --version | head -1))"
"$out/scan_bench" "$out/scan_worst.bin" "${1:-15}"
