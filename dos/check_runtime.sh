#!/usr/bin/env bash
# Runs the runtime's self-test under DOSBox in an empty scratch directory:
#   check_runtime.sh LAUNCHER RUNTIME_TEST.EXE
# Passes when it exits 0, prints exactly the expected bytes (the console
# line with NUL, 0x1A, 0xFE, 0xFF and CR LF, the success line, and the line
# of the static destructor that runs after main) and leaves the directory
# empty.
set -euo pipefail
source "$(dirname "$0")/scratch_check.sh"
runChecked check_runtime "$1" "$2"
printf 'bytes: \0\032\376\377\r\nall checks passed\r\nstatic destructor ran\r\n' >"$scratch/expected"
if ! cmp "$scratch/expected" "$scratch/output"; then
  echo "check_runtime: the console bytes differ; expected, then got:" >&2
  od -c "$scratch/expected" >&2
  od -c "$scratch/output" >&2
  exit 1
fi
expectNothingLeft check_runtime
echo "check_runtime: the runtime self-test passed"
