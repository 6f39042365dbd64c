#pragma once

// The few pieces the DOS test programs share: console output and numbered
// checks. A program's exit status is the number of its first failing check
// (0 when all pass), which the DOSBox launcher hands back as ERRORLEVEL.
#include <charconv>
#include <cstdint>
#include <string_view>

#include "dos.h"

namespace dos::checks {

inline void print(std::string_view text) { writeAll(kStdout, text.data(), text.size()); }

inline void printNumber(std::uint32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  print(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The checks run so far and the first that failed (0: none).
inline int checkNumber = 0;
inline int firstFailure = 0;

// One check: numbered in the order they run; a failure says so on a line
// of its own.
inline void expect(bool ok, const char* what) {
  ++checkNumber;
  if (ok) return;
  print("FAIL ");
  printNumber(static_cast<std::uint32_t>(checkNumber));
  print(": ");
  print(what);
  print("\r\n");
  if (firstFailure == 0) firstFailure = checkNumber;
}

}  // namespace dos::checks
