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

// The run's own temporary files at a time: one per data file (its place
// in the run's order), and the commit record until it is durable.
inline constexpr std::size_t kTemporarySlots = 5;
inline constexpr std::size_t kCommitSlot = 4;

// Makes `file` (nullptr: none) the run's own temporary file of `slot`, which
// a stop closes and then removes, before the lock files go; a signal or
// Ctrl-C removes it too (Platform::removeOnInterrupt). Only from the file's
// create until its rename or removal, so that no other file ever goes.
void setStopTemporary(Platform& platform, RecordFile* file, std::size_t slot);
// Makes the entry `name` of `directory` what a signal or Ctrl-C removes as
// the temporary file of `slot` (an empty name: none), from the moment the
// run cleared the name for its create on (RecordFile::create's
// `nameIsFree`): a signal between the create and setStopTemporary then
// leaves nothing behind either.
void setInterruptTemporary(Platform& platform, OsHandle directory, std::string_view name, std::size_t slot);
// Hands the run's temporary files, and the commit record, to the commit:
// from now on no stop and no signal removes them, for the next run finishes
// what the record says.
void releaseStopTemporaries(Platform& platform);
// Makes the lock files (kLockFileName) of the open `directories` what a
// signal or Ctrl-C removes after the temporary file (a stop removes them
// through its cleanup); no more than kMostDirectories.
void setStopLockFiles(Platform& platform, std::span<const OsHandle> directories);

#if B1TOB2_PASS_AHEAD
// The thread that writes a temporary file of the run besides the main
// thread: a stop ends it before any temporary file goes, so that nothing
// writes into a file being removed.
class StopWorker {
 public:
  virtual ~StopWorker() = default;
  // Returns once the thread has ended; never fails.
  virtual void halt() noexcept = 0;
};

// Makes `worker` (nullptr: none) what every stop halts first; returns the
// one it replaces.
StopWorker* setStopWorker(StopWorker* worker);
#endif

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
// digits, then the call site), removes the run's temporary file, calls the
// stop cleanup, and exits with those 8 bits. Data files are left as they
// are. The exit happens, with that status, even when neither line can be
// written.
[[noreturn]] void RuntimeStop(Platform& platform, IoError error, CallSite site, const Subject& subject);

// Ends the run with `status`, as a stop does but without its lines: halts
// the second thread, removes the run's temporary files, calls the stop
// cleanup and exits. For a run that refuses to go on after its note said
// why (--backup over a kept original: 1).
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
