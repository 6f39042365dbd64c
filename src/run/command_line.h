#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// What the command line asks for. Only the options below mean anything;
// any other argument that begins with '-' is refused, so that a mistyped
// option never runs a conversion, and every other argument (a path) is
// ignored.
// Listed by precedence: of several options, the later here wins.
enum class Request : std::uint8_t {
  kConvert,  // no option: convert the working directory
  kCheck,    // --check: say what a run would do, change nothing
  kVersion,  // --version
  kHelp,     // --help, -h or /?
  kRefuse,   // an option the tool does not know
};

// The request `arguments` (without the program name) make. An unknown
// option anywhere refuses the whole line; else help beats the version,
// which beats the check.
Request requestOf(std::span<const std::string_view> arguments);

// Carries out the request of `arguments` on `platform` and returns the exit
// status: the conversion or the check, or the usage text (0; after a
// refused option 1) or the version (0), which touch no file.
int startRun(Platform& platform, std::span<const std::string_view> arguments);

}  // namespace b1tob2
