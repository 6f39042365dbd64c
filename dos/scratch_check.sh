# What the DOS check scripts share, sourced by them: `runChecked NAME
# LAUNCHER PROGRAM` runs PROGRAM under the launcher in an empty data
# directory of a scratch directory, shows its output (left in
# "$scratch/output") and fails, as NAME, when it exits non-zero (the number
# of its first failing check); `expectNothingLeft NAME` fails when the data
# directory is not empty afterwards.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/data"

runChecked() {
  local name=$1 launcher=$2 program=$3 status=0
  (cd "$scratch/data" && "$launcher" "$program") >"$scratch/output" || status=$?
  cat "$scratch/output"
  if [ "$status" -ne 0 ]; then
    echo "$name: the program ended with $status (the number of its first failing check)" >&2
    exit 1
  fi
}

expectNothingLeft() {
  local left
  left=$(ls -A "$scratch/data")
  if [ -n "$left" ]; then
    echo "$1: files left in the data directory: $left" >&2
    exit 1
  fi
}
