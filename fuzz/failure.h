#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace b1tob2::fuzz {

// Reports a broken property on standard error and aborts, so that libFuzzer
// keeps the input that broke it.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\n==== BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace b1tob2::fuzz
