#!/usr/bin/env bash
# Prints every benchmark figure: the sizes (bench/size.sh, when present), the
# worst-case payload scan, and the whole run under Wine against its floor.
# usage: bench/run.sh [pairs per whole-run case, default 11]
set -u
here=$(cd "$(dirname "$0")" && pwd)
status=0
if [ -x "$here/size.sh" ]; then
  "$here/size.sh" || status=1
elif [ -f "$here/size.sh" ]; then
  bash "$here/size.sh" || status=1
fi
"$here/scan.sh" || status=1
"$here/whole_run.sh" "${1:-11}" || status=1
exit $status
