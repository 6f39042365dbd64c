#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/platform.h"

namespace b1tob2 {

// Where a must-succeed call stands in the source: the number of its unit
// (one per source file, listed in runtime_stop.cpp; 0 for any other) and
// its line. Shown as "UUUU:LLLL" in hex.
struct CallSite {
  std::uint16_t unit;
  std::uint16_t line;
};

// The names of the source files that hold must-succeed calls, unit 1 first.
std::span<const std::string_view> sourceUnits();

// The call site of `location`.
CallSite callSiteOf(const std::source_location& location);

// The exit status of a run stopped by `error`: its low 8 bits.
constexpr int exitStatusOf(IoError error) { return static_cast<int>(errorNumber(error) & 0xFFu); }

// The error number as the report shows it: exitStatusOf(error) in three
// decimal digits, "005".
std::string errorDigits(IoError error);

// What a stop still puts right before the process ends: the run's lock
// files, which would keep every other run out. Set with setStopCleanup
// for as long as there is something to put right.
class StopCleanup {
 public:
  virtual ~StopCleanup() = default;
  // Best effort: a failure inside it is ignored, and it never stops the run.
  virtual void beforeExit() noexcept = 0;
};

// Makes `cleanup` (nullptr: none) what every stop calls; returns the one
// it replaces.
StopCleanup* setStopCleanup(StopCleanup* cleanup);

// Ends the run after a failed must-succeed operation: prints
// "Runtime error NNN at UUUU:LLLL." (the low 8 bits of `error` in three
// digits, then the call site), calls the stop cleanup, and exits with those
// 8 bits. Data files and temporary files are left as they are. The exit
// happens even when the report itself can't be written.
[[noreturn]] void RuntimeStop(Platform& platform, IoError error, CallSite site);

// The must-succeed policy: a non-zero `error` stops the run at the
// caller's site; zero returns.
inline void mustSucceed(Platform& platform, IoError error,
                        std::source_location location = std::source_location::current()) {
  if (error != kOk) RuntimeStop(platform, error, callSiteOf(location));
}

}  // namespace b1tob2
