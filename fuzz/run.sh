#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time on a copy of
# its checked-in seeds in the build tree; prints executions and findings per target.
# usage: fuzz/run.sh [seconds per target, default 60] [target...]
# Exits non-zero when a target finds a crash, a leak, a timeout or a failed check.
set -u
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2

cmake --preset fuzz >/dev/null || exit 2
cmake --build --preset fuzz >/dev/null || { cmake --build --preset fuzz; exit 2; }

out=$root/build/fuzz/run
targets=${*:-fuzz_payload fuzz_command_line}
findings=0
for t in $targets; do
  work=$out/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$root/fuzz/corpus/$t/"* "$work/corpus/"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  echo "== $t: ${seconds}s"
  timeout -k 10 $((seconds + 120)) "$root/build/fuzz/fuzz/$t" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "${dict[@]}" "$work/corpus" >"$work/log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  cov=$(grep -E '^#[0-9]+' "$work/log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+')
  found=$(ls "$work/artifacts" | wc -l)
  echo "   executions: ${runs:-?}  per second: ${speed:-?}  $cov  exit: $rc  findings: $found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    findings=$((findings + 1))
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$work/log" | head -20 | sed 's/^/   /'
    echo "   log: $work/log"
  fi
done
if [ "$findings" -ne 0 ]; then echo "fuzz: $findings target(s) with findings"; exit 1; fi
echo "fuzz: no findings"
