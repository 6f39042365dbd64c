# shellcheck shell=bash
# The pieces every check script shares: installing what is missing, logged
# steps, the machine's job count, and GoogleTest results read from the XML
# that GoogleTest and CTest write. Sourced, not run; `ci_name` names the
# script in its messages.

ci_name=${ci_name:-$(basename "$0")}
# shellcheck disable=SC2034  # used by the scripts that source this
jobs=$(nproc)
missing=()

# need COMMAND PACKAGE...: the packages unless COMMAND is on the PATH
# (the system directories included).
need() {
  local command=$1
  shift
  PATH=$PATH:/usr/sbin:/sbin command -v "$command" >/dev/null || missing+=("$@")
}

# need_file PATH PACKAGE...: the packages unless PATH exists.
need_file() {
  local path=$1
  shift
  [ -e "$path" ] || missing+=("$@")
}

# need_compile FLAGS PACKAGE...: the packages unless g++ FLAGS compiles a
# file that includes the C++ library's headers.
need_compile() {
  local flags=$1
  shift
  # shellcheck disable=SC2086  # the flags are words
  printf '#include <array>\n#include <string>\n' | g++ $flags -std=c++20 -fsyntax-only -x c++ - 2>/dev/null ||
    missing+=("$@")
}

# Installs what need* collected, with one apt-get update.
install_missing() {
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  missing=()
}

# The tools of every build.
need_build_tools() {
  need cmake cmake
  need make make
  need g++ g++
  need_file /usr/include/gtest/gtest.h libgtest-dev
}

fail() {
  echo "$ci_name: $*" >&2
  exit 1
}

# logged LOG COMMAND...: runs the command with its output kept in LOG,
# shown (the end of it) only when it fails, which fails the script.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 200 "$log"
    fail "'$*' failed"
  fi
}

# test_counts XML...: "PASSED SKIPPED FAILED" summed over the test suites
# of the result files GoogleTest (--gtest_output=xml) and CTest
# (--output-junit) write. Each element is read as one record, whatever
# its line breaks.
test_counts() {
  awk 'BEGIN { RS = "<" }
       function value(name) {
         return match($0, "[ \t\n]" name "=\"[0-9]+\"") ? substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4) + 0 : 0
       }
       /^testsuite[ \t\n]/ {
         tests += value("tests"); skipped += value("skipped") + value("disabled")
         failed += value("failures") + value("errors")
       }
       END { print tests - skipped - failed, skipped, failed }' "$@"
}

# failed_tests XML...: the full names (Suite.Test for GoogleTest, the test's
# name for CTest) of the tests that failed, one per line.
failed_tests() {
  awk 'BEGIN { RS = "<" }
       function attribute(name) {
         return match($0, "[ \t\n]" name "=\"[^\"]*\"") ? substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 4) : ""
       }
       /^testcase[ \t\n]/ {
         name = attribute("name"); suite = attribute("classname")
         test = (suite == "" || suite == name) ? name : suite "." name
       }
       /^failure[ \t\n\/]/ { print test }' "$@" | sort -u
}
