#!/usr/bin/env bash
# From a fresh machine to one real run: installs the tools (scripts/setup-machine.sh),
# builds the 64-bit launcher (or the shipped 32-bit one) and the test programs, starts a
# Wine session, builds a sample setup (setup.exe + the probe engine as its engine + a
# small text archive), runs it under Wine with /W and prints what the engine received and the exit code.
# usage: bash scripts/main-job.sh [--win32]
#   --win32  the shipped 32-bit launcher instead, run by the 32-bit Wine of the i386 tree
#            (scripts/setup-i386-tree.sh makes the tree first: about 6 minutes once)
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
preset=win64 machine_options=()
if [ "${1:-}" = --win32 ]; then
  preset=win32 machine_options=(--with-i386-tree)
  export ZU_WINE_TREE=${ZU_WINE_TREE:-/var/lib/zusetup/i386}
fi
build=$root/build/$preset
prefix=$build/wineprefix

step() { printf '\n== %s\n' "$*"; }

if [ -f scripts/setup-machine.sh ]; then
  step "installing the tools (scripts/setup-machine.sh)"
  bash scripts/setup-machine.sh "${machine_options[@]}" || { echo "setup-machine.sh failed" >&2; exit 1; }
fi

step "configuring and building the $preset preset"
cmake --preset $preset >/dev/null || { echo "configure failed" >&2; exit 1; }
cmake --build --preset $preset || { echo "build failed" >&2; exit 1; }
for f in "$build/setup.exe" "$build/tests/fixtures/probe_engine.exe" "$build/tests/fixtures/rawrun.exe"; do
  [ -f "$f" ] || { echo "missing after the build: $f" >&2; exit 1; }
done

step "starting the Wine session in $prefix"
scripts/wine-session start "$prefix" || { echo "wine session did not start" >&2; exit 1; }
trap 'step "stopping the Wine session"; scripts/wine-session stop "$prefix"' EXIT

step "building and running the sample setup"
sample=$build/sample
rm -rf "$sample"; mkdir -p "$sample/temp"
printf 'Sample archive.\nThe setup engine reads these bytes from the setup file itself.\n' >"$sample/archive.txt"
python3 tests/fixtures/payload_builder.py --launcher "$build/setup.exe" \
  --engine "$build/tests/fixtures/probe_engine.exe" --archive "$sample/archive.txt" \
  --out "$sample/setup.exe" --ctype 2 >"$sample/layout.json" || { echo "payload builder failed" >&2; exit 1; }

ZU_BUILD_DIR=$build ZU_WINEPREFIX=$prefix ZU_SOURCE_DIR=$root PYTHONDONTWRITEBYTECODE=1 \
python3 - "$sample" <<'EOF'
import json, os, sys
sys.path.insert(0, os.path.join(os.environ["ZU_SOURCE_DIR"], "tests", "e2e"))
import harness

sample = sys.argv[1]
exe = os.path.join(sample, "setup.exe")
with open(os.path.join(sample, "layout.json")) as f:
    lay = json.load(f)
with open(os.path.join(sample, "archive.txt"), "rb") as f:
    archive = f.read()
probe_dir = os.path.join(sample, "probe")
os.makedirs(probe_dir, exist_ok=True)

print(f"setup file:        {exe} ({os.path.getsize(exe)} bytes, marker at {lay['marker']}, "
      f"engine {lay['engine_length']} bytes, archive at {lay['archive']})")
result = harness.run_setup(exe, ["/W"], temp=os.path.join(sample, "temp"), probe_dir=probe_dir, timeout=60)
print(f"launcher command:  {result.command_line}")
if result.exit_code is None:
    print(f"launcher exit code: unknown (timed out: {result.timed_out}, wrapper status {result.wrapper_status})")
else:
    print(f"launcher exit code: {result.exit_code}")
if result.stderr.strip():
    print("wine said:\n  " + result.stderr.strip().replace("\n", "\n  "))
if not result.records:
    print("the engine left no record: it did not run (a launcher failure shows in the exit code, 50 to 57)")
    sys.exit(1)
record = result.record
print(f"engine started as: {record.module}")
print(f"engine command line, as it arrived:\n  {record.cmdline}")
print(f"engine parameters:\n  {record.params}")
print(f"archive bytes read by the engine at offset {record.aoff}: {record.archive!r}")
expected = harness.expected_params("/W", harness.payload_builder.Layout(**{
    k: v for k, v in lay.items() if k in harness.payload_builder.Layout.__dataclass_fields__}),
    harness.windows_path(exe))
checks = {
    "parameters as expected (SID aside)": record.params_without_sid == expected,
    "archive bytes match": record.archive == archive[:64],
    "working folder removed": not os.path.exists(harness.unix_path(record.work_folder)),
    "exit code 0": result.exit_code == 0,
}
for name, ok in checks.items():
    print(f"  {'ok  ' if ok else 'FAIL'} {name}")
sys.exit(0 if all(checks.values()) else 1)
EOF
status=$?
step "result: $([ $status -eq 0 ] && echo "sample run OK" || echo "sample run FAILED (status $status)")"
exit $status
