#!/usr/bin/env bash
# Runs the DOS platform's checks under DOSBox in a scratch directory that
# holds only the two large files they open and delete:
#   check_platform.sh LAUNCHER PLATFORM_TEST.EXE
# Passes when the program exits 0, its output ends with the line
# "N checks passed, M skipped" (each skipped group says why on a line
# before it) and it leaves the directory empty.
set -euo pipefail
source "$(dirname "$0")/scratch_check.sh"
# The files of 2 GiB - 1 bytes and of 2 GiB the checks open and delete.
truncate -s 2147483647 "$scratch/data/LARGEST.DAT"
truncate -s 2147483648 "$scratch/data/TOOLARGE.DAT"
runChecked check_platform "$1" "$2"
if ! grep -qxE $'[0-9]+ checks passed, [0-9]+ skipped\r' "$scratch/output" || grep -q '^FAIL' "$scratch/output"; then
  echo "check_platform: unexpected output" >&2
  exit 1
fi
expectNothingLeft check_platform
echo "check_platform: the DOS platform checks passed"
