#!/usr/bin/env bash
# Runs the runtime's self-test under DOSBox in an empty scratch directory:
#   check_runtime.sh LAUNCHER RUNTIME_TEST.EXE
# Passes when it exits 0, prints exactly the expected bytes (the console
# line with NUL, 0x1A, 0xFE, 0xFF and CR LF, the success line, and the line
# of the static destructor that runs after main) and leaves the directory
# empty.
set -euo pipefail
launcher=$1
program=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/data"

status=0
(cd "$scratch/data" && "$launcher" "$program") >"$scratch/output" || status=$?
printf 'bytes: \0\032\376\377\r\nall checks passed\r\nstatic destructor ran\r\n' >"$scratch/expected"
cat "$scratch/output"
if [ "$status" -ne 0 ]; then
  echo "check_runtime: the self-test ended with $status (the number of its first failing check)" >&2
  exit 1
fi
if ! cmp "$scratch/expected" "$scratch/output"; then
  echo "check_runtime: the console bytes differ; expected, then got:" >&2
  od -c "$scratch/expected" >&2
  od -c "$scratch/output" >&2
  exit 1
fi
left=$(ls -A "$scratch/data")
if [ -n "$left" ]; then
  echo "check_runtime: files left in the data directory: $left" >&2
  exit 1
fi
echo "check_runtime: the runtime self-test passed"
