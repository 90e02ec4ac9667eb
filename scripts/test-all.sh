#!/usr/bin/env bash
# Builds every preset and runs every test: native logic under ASan/UBSan, the shipped
# 32-bit launcher (its static checks, and everything Windows-side under the 32-bit Wine
# of the i386 tree), the same sources for x86_64 under the host's Wine, and the fuzzers
# for a bounded time (ZU_FUZZ_SECONDS, default 60 per target; 0 skips them).
set -u
cd "$(dirname "$0")/.."
bash scripts/setup-machine.sh --with-i386-tree || exit 1

passed=0 failed=0
summarise() { # reads ctest's "N tests failed out of M"
  local log=$1 line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  [ -n "$line" ] || { failed=$((failed + 1)); return; }
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
}

for preset in host win32 win64; do
  echo "== $preset: configure and build"
  if ! { cmake --preset "$preset" >"build-$preset.log" 2>&1 && cmake --build --preset "$preset" >>"build-$preset.log" 2>&1; }; then
    tail -40 "build-$preset.log"; echo "== $preset: build failed"; failed=$((failed + 1)); rm -f "build-$preset.log"; continue
  fi
  rm -f "build-$preset.log"
  echo "== $preset: tests"
  log=$(mktemp)
  ctest --preset "$preset" -j "$(nproc)" 2>&1 | tee "$log"
  summarise "$log"; rm -f "$log"
done

if [ "${ZU_FUZZ_SECONDS:-60}" != 0 ] && [ -x fuzz/run.sh ]; then
  echo "== fuzz"
  if bash fuzz/run.sh "${ZU_FUZZ_SECONDS:-60}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
fi

echo "all presets: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
