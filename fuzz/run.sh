#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`) and runs each of them for SECONDS
# (default 30) in JOBS parallel processes (default 1), on a copy of its seed
# corpus so the committed files stay as they are. Prints one line per target
# with its executions; exits non-zero when any target crashed, hit a
# sanitizer report or a broken promise, and then keeps the logs and the
# failing input under build/fuzz/failures/.
#
#   bash fuzz/run.sh             # smoke run, as in .ci/run
#   bash fuzz/run.sh 3600 8      # an hour per target, eight processes each
#
# Installs with apt-get, when missing: cmake, make, and a clang that has
# C++20's <source_location> (clang 15 or later) with its fuzzer and
# sanitizer runtimes.
set -euo pipefail
cd "$(dirname "$0")/.."
ci_name=fuzz
source .ci/common.sh

seconds="${1:-30}"
jobs="${2:-1}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ && "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash fuzz/run.sh [SECONDS per target, default 30] [JOBS per target, default 1]" >&2
  exit 2
fi
targets=(fuzz_mappers fuzz_run)
# Inputs beyond these sizes add little: three BBS records; a scenario reads
# 72 bytes.
declare -A max_len=([fuzz_mappers]=4096 [fuzz_run]=128)

apt_update_once() {
  if [ "${apt_updated:-}" != 1 ]; then
    apt-get update >&2
    apt_updated=1
  fi
}

apt_install() {
  apt_update_once
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" >&2
}

# Whether $1 builds a C++20 fuzz target that uses std::source_location.
compiler_works() {
  command -v "$1" >/dev/null || return 1
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <source_location>' \
    'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {' \
    '  return static_cast<int>(std::source_location::current().line()) * 0;' '}' >"$probe/probe.cpp"
  local ok=0
  "$1" -std=c++20 -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

# The clang++ to build with: the default one if it works, else a versioned
# one, installing the newest the package archive offers when none works.
find_compiler() {
  local candidate version
  for candidate in clang++ clang++-{21..15}; do
    if compiler_works "$candidate"; then echo "$candidate"; return; fi
  done
  apt_update_once
  for version in {21..15}; do
    if apt-cache show "clang-$version" >/dev/null 2>&1; then
      apt_install "clang-$version"
      if apt-cache show "libclang-rt-$version-dev" >/dev/null 2>&1; then
        apt_install "libclang-rt-$version-dev"
      fi
      if compiler_works "clang++-$version"; then echo "clang++-$version"; return; fi
    fi
  done
  echo "no clang++ with <source_location> and the fuzzer runtime" >&2
  exit 1
}

need cmake cmake
need make make
install_missing
compiler="$(find_compiler)"

# A build directory made with another compiler starts afresh: CMake would
# drop the preset's settings along with the old compiler.
if [ -f build/fuzz/CMakeCache.txt ] &&
  ! grep -qxE "CMAKE_CXX_COMPILER:[A-Z]+=($compiler|$(command -v "$compiler"))" build/fuzz/CMakeCache.txt; then
  rm -rf build/fuzz
fi
# Scratch space in memory where there is some: every run syncs its files.
scratch_root=/tmp
[ -w /dev/shm ] && scratch_root=/dev/shm
work="$(mktemp -d "$scratch_root/b1tob2-fuzz-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=build/fuzz/failures

if ! { cmake --preset fuzz -DCMAKE_CXX_COMPILER="$compiler" && cmake --build --preset fuzz; } \
  >"$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "fuzz: the build failed" >&2
  exit 1
fi

# Reports name functions and lines where a symbolizer is at hand.
symbolizer="$(command -v "llvm-symbolizer-${compiler##*-}" llvm-symbolizer 2>/dev/null | head -n 1 || true)"
sanitizer_options="symbolize=1${symbolizer:+:external_symbolizer_path=$symbolizer}"

# Runs job $2 of target $1 on the shared corpus (libFuzzer picks up what
# the other jobs add).
run_job() {
  local target="$1" job="$2"
  TMPDIR="$work/$target/tmp" \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:$sanitizer_options" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:$sanitizer_options" \
    "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$work/$target/log.$job" 2>&1
}

failed=0
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/tmp" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  pids=()
  for job in $(seq "$jobs"); do
    run_job "$target" "$job" &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  executions=0
  for job in $(seq "$jobs"); do
    count="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log.$job" | tail -n 1)"
    if [ -z "$count" ]; then  # the job ended without its statistics
      [ "$status" -ne 0 ] || status=1
      count=0
    fi
    executions=$((executions + count))
  done
  if [ "$status" -eq 0 ]; then
    echo "$target: $executions executions, no failure"
    continue
  fi
  failed=1
  mkdir -p "$failures"
  echo "$target: FAILED after $executions executions (exit $status); logs in $failures/"
  for job in $(seq "$jobs"); do
    log="$work/$target/log.$job"
    cp "$log" "$failures/$target.$job.log"
    # The broken promise or the sanitizer's report, and the start of its stack.
    awk '/^==== BROKEN/ { broken = 1 } broken && /ERROR: libFuzzer/ { exit } broken { print; next }
         /runtime error|Sanitizer|ERROR: libFuzzer/ { n = 30 } n > 0 { print; n-- }' "$log" | head -n 60
  done
  for input in "$work/$target/artifacts/"*; do
    [ -e "$input" ] || continue
    cp "$input" "$failures/"
    echo "  reproduce: build/fuzz/fuzz/$target $failures/$(basename "$input")"
  done
done
exit "$failed"
