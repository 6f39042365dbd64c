#pragma once

#include <optional>
#include <string>

namespace b1tob2::test {

// Why a step of the test harness failed; empty on success.
using Error = std::optional<std::string>;

}  // namespace b1tob2::test
