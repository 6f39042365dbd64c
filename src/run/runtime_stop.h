#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/platform.h"

namespace b1tob2 {

class Directory;
class RecordFile;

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

// What a failed must-succeed call was doing: the file, the operation, a
// short verb ("create", "rename to"), and another entry the operation
// names, if any. With a `directory`, `file` and `other` are names in it,
// which the report shows as texts show its entries ("home/o/ZAVBBS.$$$:
// can't rename to home/o/ZAVBBS.DAT"); without, `file` is shown as it is
// ("standard output" for the console). kNoted when a note already said why.
struct Subject {
  std::string_view file;
  std::string_view operation;
  std::string_view other = {};
  const Directory* directory = nullptr;
};
inline constexpr Subject kNoted{};

// Ends the run after a failed must-succeed operation: unless `subject` is
// kNoted, writes "b1tob2: FILE: can't OPERATION[ OTHER]: TEXT" (TEXT the
// host's words for `error`) to standard error, then prints
// "Runtime error NNN at UUUU:LLLL." (the low 8 bits of `error` in three
// digits, then the call site), clears the stop registry, and exits with
// those 8 bits. Data files are left as they are. The exit happens, with that status, even when neither line can be
// written.
[[noreturn]] void RuntimeStop(Platform& platform, IoError error, CallSite site, const Subject& subject);

// Ends the run with `status`, as a stop does but without its lines: clears
// the stop registry (stop_registry.h) and exits. For a run that refuses to
// go on after its note said why.
[[noreturn]] void endRun(Platform& platform, int status);

#if B1TOB2_PASS_AHEAD
// A failed must-succeed call of a thread that may not end the run, kept
// to be raised later by the main thread: the error, where it failed, what
// it was doing as the report shows it, and the host's words as the
// failing thread had them.
struct KeptStop {
  IoError error = kOk;
  CallSite site{};
  std::string file;
  std::string operation;
  std::string text;
};

// The failure `error` at `site` of a call that was doing `subject`, kept
// with the host's words for it now.
KeptStop keptStopOf(Platform& platform, IoError error, CallSite site, const Subject& subject);

// Ends the run as RuntimeStop would have where `kept` failed.
[[noreturn]] void raiseKept(Platform& platform, const KeptStop& kept);
#endif

// The must-succeed policy: a non-zero `error` stops the run at the
// caller's site, naming `subject`; zero returns. The subject is passed by
// reference: no copy of it at each of the many call sites.
inline void mustSucceed(Platform& platform, IoError error, const Subject& subject,
                        std::source_location location = std::source_location::current()) {
  if (error != kOk) RuntimeStop(platform, error, callSiteOf(location), subject);
}
// The same for `operation` (a literal) on the entry `name` of `directory`,
// naming `other` of it besides ("rename to", the new name). The subject is
// made here, only on a failure: a call site passes its parts alone.
void mustSucceed(Platform& platform, IoError error, const Directory& directory, std::string_view name,
                 const char* operation, std::source_location location = std::source_location::current());
void mustSucceed(Platform& platform, IoError error, const Directory& directory, std::string_view name,
                 const char* operation, std::string_view other,
                 std::source_location location = std::source_location::current());
// The same for `operation` on the file `file` opened or created before,
// naming `other` of its directory besides.
void mustSucceed(Platform& platform, IoError error, const RecordFile& file, const char* operation,
                 std::source_location location = std::source_location::current());
void mustSucceed(Platform& platform, IoError error, const RecordFile& file, const char* operation,
                 std::string_view other, std::source_location location = std::source_location::current());

// Stops the run with `error` at the caller's site, naming `subject`: a
// failure the run decided on itself rather than one a call reported.
[[noreturn]] inline void stopRun(Platform& platform, IoError error, const Subject& subject,
                                 std::source_location location = std::source_location::current()) {
  RuntimeStop(platform, error, callSiteOf(location), subject);
}

}  // namespace b1tob2
