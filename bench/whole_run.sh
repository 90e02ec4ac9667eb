#!/usr/bin/env bash
# The whole run under Wine against its floor: setup.exe (win64 build) with a payload
# whose engine ends at once, against bench/starter.c, which only starts the same
# engine file with CreateProcess and waits for it. The two are alternated (the order
# flips every pair), for a 1 MB and a 64 MB engine; prints the median times and the
# median of the per-pair ratios, and the peak resident memory of each (see timed).
# Then the same against an NSIS installer that does the launcher's job with the same
# engine (bench/nsis_stub.nsi), with and without NSIS's CRC check; the start call alone
# (ShellExecuteEx, as the launcher starts its engine, against CreateProcess); setup.exe
# against a starter that makes the same Windows calls (wait cursor, ShellExecuteEx) but
# does none of the payload, folder and copy work; and the worst-case scan as the launcher
# itself runs it: a 10.5 MiB setup.exe without a marker (result 52) against one of 40 KB.
# usage: bench/whole_run.sh [pairs per case, default 11]
set -u
pairs=${1:-11}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
prefix=$out/wineprefix
cc=x86_64-w64-mingw32-gcc-posix
export ZU_WINE_TIMEOUT=120
mkdir -p "$out"

setup=$root/build/win64/setup.exe
if [ ! -f "$setup" ]; then
  (cd "$root" && cmake --preset win64 >/dev/null && cmake --build --preset win64 >/dev/null) || exit 2
fi
# The comparison stub comes from Debian's NSIS.
command -v makensis >/dev/null || { apt-get update -q && apt-get install -y -q nsis; } >/dev/null || exit 2
$cc -Os -s -mwindows "$root/bench/exit_engine.c" -o "$out/exit_engine.exe" || exit 2
$cc -Os -s -mwindows "$root/bench/starter.c" -o "$out/starter.exe" || exit 2
$cc -Os -s -mwindows -DZU_START_WITH_SHELL "$root/bench/starter.c" -o "$out/shell_starter.exe" \
  -lshell32 || exit 2
$cc -Os -s -mwindows -DZU_START_WITH_SHELL -DZU_WAIT_CURSOR "$root/bench/starter.c" \
  -o "$out/gui_starter.exe" -lshell32 -luser32 || exit 2

build() {  # build NAME [payload_builder args...]
  local name=$1; shift
  python3 "$root/tests/fixtures/payload_builder.py" --launcher "$setup" --out "$out/$name" "$@" \
    >/dev/null || exit 2
}
nsis() {  # nsis NAME [makensis -D options...]
  local name=$1; shift
  makensis -V1 "$@" -DOUT="$out/$name" "$root/bench/nsis_stub.nsi" >/dev/null || exit 2
}
for mb in 1 64; do
  cp "$out/exit_engine.exe" "$out/engine_${mb}mb.exe"
  truncate -s "${mb}M" "$out/engine_${mb}mb.exe"  # zeros behind the image: never loaded
  build "setup_${mb}mb.exe" --engine "$out/engine_${mb}mb.exe" --indicator 0
  nsis "nsis_${mb}mb.exe" -DENGINE="$out/engine_${mb}mb.exe"
  nsis "nsis_nocrc_${mb}mb.exe" -DENGINE="$out/engine_${mb}mb.exe" -DNO_CRC
done
build setup_nomarker_10.5mb.exe --engine "$out/exit_engine.exe" --no-marker --pad-to 11010048
build setup_nomarker_small.exe --engine "$out/exit_engine.exe" --no-marker

"$root/scripts/wine-session" start "$prefix" >/dev/null || exit 2
trap '"$root/scripts/wine-session" stop "$prefix" >/dev/null' EXIT

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# timed ERRFILE PROGRAM ARGS...: runs one program under Wine; prints "<milliseconds>
# <exit code> <peak KiB>" and keeps Wine's own messages in ERRFILE. The peak is the
# largest resident set (ru_maxrss) among the Unix processes this run waits for: wine-run,
# timeout and the Wine process that runs the program itself, which is by far the largest.
# Left out are the session's wineserver, which runs on its own, and the engine's
# process, which Wine starts through a double fork so that nothing here waits for it.
timed() {
  python3 -c '
import resource, subprocess, sys, time
t0 = time.monotonic()
rc = subprocess.call(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=open(sys.argv[1], "w"))
ms = (time.monotonic() - t0) * 1000
print("%d %d %d" % (ms, rc, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
' "$1" "$root/scripts/wine-run" --prefix "$prefix" "${@:2}"
}

# compare LABEL EXPECTED_RC A_ARGS... -- B_ARGS...: alternated pairs, A against B.
compare() {
  local label=$1 want=$2; shift 2
  local a=() b=()
  while [ "$1" != -- ]; do a+=("$1"); shift; done; shift; b=("$@")
  timed "$out/a.err" "${a[@]}" >/dev/null  # warm the page cache and Wine
  timed "$out/b.err" "${b[@]}" >/dev/null
  local results=$out/$label.times bad=0 ra rb ta ca pa tb cb pb
  : >"$results"
  for i in $(seq 1 "$pairs"); do
    if [ $((i % 2)) -eq 1 ]; then
      ra=$(timed "$out/a.err" "${a[@]}"); rb=$(timed "$out/b.err" "${b[@]}")
    else
      rb=$(timed "$out/b.err" "${b[@]}"); ra=$(timed "$out/a.err" "${a[@]}")
    fi
    read -r ta ca pa <<<"$ra"; read -r tb cb pb <<<"$rb"
    if [ "$ca" = "$want" ] && [ "$cb" = "$want" ]; then
      echo "$ta $tb $pa $pb" >>"$results"
    else  # left out of the figures
      bad=1
      echo "  pair $i: exit codes $ca and $cb, expected $want"
      head -c 300 "$out/a.err" "$out/b.err" | sed 's/^/    /'
    fi
  done
  python3 - "$results" "$label" <<'EOF'
import statistics, sys
rows = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
a, b, peak_a, peak_b = ([r[k] for r in rows] for k in range(4))
ratios = [x / y for x, y in zip(a, b)]
mib = lambda kib: statistics.median(kib) / 1024
print("  %-22s %2d pairs  A median %6.0f ms (%d..%d)  B median %6.0f ms (%d..%d)  median ratio A/B %.3f"
      % (sys.argv[2], len(rows), statistics.median(a), min(a), max(a), statistics.median(b), min(b), max(b),
         statistics.median(ratios)))
print("  %-22s           peak resident memory, median: A %.1f MiB (max %.1f)  B %.1f MiB (max %.1f)"
      % ("", mib(peak_a), max(peak_a) / 1024, mib(peak_b), max(peak_b) / 1024))
EOF
  return $bad
}

engine_code=7  # bench/exit_engine.c
status=0
echo "== whole run under Wine ($(wine --version 2>/dev/null)), A = setup.exe with payload, B = starter.exe"
for mb in 1 64; do
  compare "engine_${mb}mb" $engine_code "$out/setup_${mb}mb.exe" -- \
    "$out/starter.exe" "$(winpath "$out/engine_${mb}mb.exe")" || status=1
done
echo "== against NSIS doing the same job, A = setup.exe, B = $(makensis -VERSION) amd64 stub (bench/nsis_stub.nsi)"
echo "   with its default CRC check of the whole file (nsis_*) and without it (nsis_nocrc_*)"
for mb in 1 64; do
  for stub in nsis nsis_nocrc; do
    compare "${stub}_${mb}mb" $engine_code "$out/setup_${mb}mb.exe" -- "$out/${stub}_${mb}mb.exe" || status=1
  done
done
echo "== what the start call costs, A = starter with ShellExecuteEx, B = starter with CreateProcess (1 MB engine)"
engine=$(winpath "$out/engine_1mb.exe")
compare start_call $engine_code "$out/shell_starter.exe" "$engine" -- "$out/starter.exe" "$engine" || status=1
echo "== the launcher's own work, A = setup.exe, B = starter with the wait cursor and ShellExecuteEx (1 MB engine)"
compare own_work $engine_code "$out/setup_1mb.exe" -- "$out/gui_starter.exe" "$engine" || status=1
echo "== payload scan in setup.exe under Wine, A = 10.5 MiB without marker, B = 40 KB without marker (both 52)"
compare scan_under_wine 52 "$out/setup_nomarker_10.5mb.exe" -- "$out/setup_nomarker_small.exe" || status=1

left=$(find "$prefix/drive_c/users" -maxdepth 5 \( -name '_zu_kp_temp_*' -o -name 'ns*.tmp' \) | wc -l)
echo "  working folders left in TEMP: $left"
[ "$left" -eq 0 ] || status=1
exit $status
