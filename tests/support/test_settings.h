#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

namespace b1tob2::test {

// A test's setting (records, trials, a seed): the number the environment
// variable `name` holds, else `fallback` when it is unset or empty. A value
// that is no number throws, which ends the test.
inline std::size_t fromEnvironment(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::stoul(value) : fallback;
}

}  // namespace b1tob2::test
