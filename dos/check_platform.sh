#!/usr/bin/env bash
# Runs the DOS platform's checks under DOSBox in an empty scratch directory:
#   check_platform.sh LAUNCHER PLATFORM_TEST.EXE
# Passes when the program exits 0, its output ends with the line
# "N checks passed, M skipped" (each skipped group says why on a line
# before it) and it leaves the directory empty.
set -euo pipefail
launcher=$1
program=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/data"

status=0
(cd "$scratch/data" && "$launcher" "$program") >"$scratch/output" || status=$?
cat "$scratch/output"
if [ "$status" -ne 0 ]; then
  echo "check_platform: the platform test ended with $status (the number of its first failing check)" >&2
  exit 1
fi
if ! grep -qxE $'[0-9]+ checks passed, [0-9]+ skipped\r' "$scratch/output" || grep -q '^FAIL' "$scratch/output"; then
  echo "check_platform: unexpected output" >&2
  exit 1
fi
left=$(ls -A "$scratch/data")
if [ -n "$left" ]; then
  echo "check_platform: files left in the data directory: $left" >&2
  exit 1
fi
echo "check_platform: the DOS platform checks passed"
