#!/usr/bin/env bash
# Prints every benchmark figure: the shipped launcher's size (bench/size.py), the
# worst-case payload scan, and the whole run under Wine against its floor and against
# an NSIS installer that does the same job (bench/whole_run.sh).
# usage: bench/run.sh [pairs per whole-run case, default 11]
set -u
here=$(cd "$(dirname "$0")" && pwd)
status=0
python3 "$here/size.py" || status=1
"$here/scan.sh" || status=1
"$here/whole_run.sh" "${1:-11}" || status=1
exit $status
