#!/usr/bin/env bash
# Checks tests/support/dosbox-run with the probe program:
#   check_launcher.sh LAUNCHER PROBE.EXE
# Exit statuses across the whole range, those the runtime ends a process
# with, runs in parallel, a data directory whose path has a space, nothing
# left behind, and the loud failures: a missing program, a DOSBox that fails
# or does nothing, a program that doesn't end.
set -euo pipefail
launcher=$1
probe=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "check_launcher: $1" >&2
  failures=$((failures + 1))
}

# Starts the probe in the background in a data directory of its own, with
# PROBE.TXT saying $2; its results go to $scratch/$1.*.
start() {
  local name=$1 dir="$scratch/$1 data"
  mkdir "$dir"
  printf '%s\r\n' "$2" >"$dir/PROBE.TXT"
  (
    cd "$dir"
    status=0
    "$launcher" "$probe" >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
    echo "$status" >"$scratch/$name.status"
  ) &
}

# Checks the run $1 ended with status $2 having printed "probe $3" and left
# only PROBE.TXT in its directory.
check() {
  local name=$1 status=$2 what=$3
  local got
  got=$(cat "$scratch/$name.status")
  [ "$got" = "$status" ] ||
    fail "probe '$what': status $got, expected $status; stderr: $(cat "$scratch/$name.err")"
  printf 'probe %s\r\n' "$what" | cmp -s - "$scratch/$name.out" ||
    fail "probe '$what': printed '$(od -c "$scratch/$name.out" | head -3)'"
  local left
  left=$(ls -A "$scratch/$name data")
  [ "$left" = PROBE.TXT ] || fail "probe '$what': left $left"
}

statuses=(0 1 2 7 9 10 99 100 101 127 128 199 200 254 255)
for status in "${statuses[@]}"; do start "exit$status" "$status"; done
start heap heap
start at at
start pure pure
wait
for status in "${statuses[@]}"; do check "exit$status" "$status" "$status"; done
check heap 203 heap
check at 204 at
check pure 204 pure

# $1: what is checked; $2: the expected status; the rest: the command, run
# in an empty data directory. It must print nothing on standard output,
# explain itself on standard error and leave the directory empty.
expect_failure() {
  local what=$1 expected=$2
  shift 2
  rm -rf "$scratch/empty" && mkdir "$scratch/empty"
  local status=0
  (cd "$scratch/empty" && "$@") >"$scratch/fail.out" 2>"$scratch/fail.err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$what: status $status, expected $expected"
  [ ! -s "$scratch/fail.out" ] || fail "$what: printed $(head -c 200 "$scratch/fail.out")"
  grep -q '^dosbox-run: ' "$scratch/fail.err" || fail "$what: no message on standard error"
  [ -z "$(ls -A "$scratch/empty")" ] || fail "$what: left $(ls -A "$scratch/empty")"
}
expect_failure "a missing program" 127 "$launcher" "$scratch/NOTHERE.EXE"
expect_failure "DOSBox failing" 125 env DOSBOX=false "$launcher" "$probe"
expect_failure "DOSBox doing nothing" 125 env DOSBOX=true "$launcher" "$probe"
mkdir "$scratch/hang"
printf 'hang\r\n' >"$scratch/hang/PROBE.TXT"
status=0
(cd "$scratch/hang" && DOSBOX_TIMEOUT=3 "$launcher" "$probe") >/dev/null 2>"$scratch/hang.err" || status=$?
[ "$status" -eq 125 ] && grep -q 'did not finish' "$scratch/hang.err" ||
  fail "a program that never ends: status $status, $(cat "$scratch/hang.err")"

# Ctrl-C ends the program with 255 and makes the drive it had changed
# current again (DOS keeps it for the whole machine).
mkdir "$scratch/break"
printf 'break\r\n' >"$scratch/break/PROBE.TXT"
status=0
(cd "$scratch/break" && DOSBOX_RUN_DIRECTORY="$scratch/break.directory" "$launcher" "$probe") \
  >"$scratch/break.out" 2>&1 || status=$?
[ "$status" -eq 255 ] || fail "Ctrl-C: status $status, expected 255; $(cat "$scratch/break.out")"
[ "$(cat "$scratch/break.directory")" = 'C:\' ] ||
  fail "Ctrl-C: the current directory afterwards is '$(cat "$scratch/break.directory")', not C:\\"

if [ "$failures" -gt 0 ]; then
  echo "check_launcher: $failures check(s) failed" >&2
  exit 1
fi
echo "check_launcher: statuses ${statuses[*]}, 203, 204 and the failures came back right"
