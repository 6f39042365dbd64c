#include "run/runtime_stop.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "io/directory.h"
#include "io/record_file.h"
#include "run/console.h"
#include "run/stop_registry.h"

namespace b1tob2 {
namespace {

// The unit numbers of the source files that hold must-succeed calls. A new
// unit takes the next number; numbers are never reused, so a report stays
// readable across versions: a retired unit's number stays empty.
constexpr std::array<std::string_view, 14> kUnits = {
    "conversion_run.cpp",   // 1
    "",                     // 2, retired: single_record_file.cpp
    "",                     // 3, retired: multi_record_file.cpp
    "check_run.cpp",        // 4
    "command_line.cpp",     // 5
    "directory_locks.cpp",  // 6
    "restore_run.cpp",      // 7
    "",                     // 8, retired: replacement.cpp
    "pass_ahead.cpp",       // 9
    "converted_data.cpp",   // 10
    "plan.cpp",             // 11
    "transaction.cpp",      // 12
    "data_file_names.cpp",  // 13
    "planner.cpp",          // 14
};

// The name `name` of the subject's directory as texts show it; `name`
// itself where the subject has no directory.
std::string shownName(const Subject& subject, std::string_view name) {
  return subject.directory != nullptr ? subject.directory->pathOf(name) : std::string(name);
}

// What `subject` was doing as the report shows it: the operation, then the
// other entry it names, if any.
std::string shownOperation(const Subject& subject) {
  std::string operation(subject.operation);
  if (!subject.other.empty()) {
    operation += ' ';
    operation += shownName(subject, subject.other);
  }
  return operation;
}

// Writes the reason line of a stop to standard error, with the host's
// words `text` for the error, as a note; a failure is ignored.
void writeReason(Platform& platform, const Subject& subject, std::string_view text) {
  Console(platform).note(filled("%1: can't %2: %3", {shownName(subject, subject.file), shownOperation(subject), text}));
}

// Puts the last `width` digits of `value` in `base` (10 or 16, upper-case
// digits) at `out`, with leading zeros.
void putDigits(char* out, unsigned value, unsigned base, std::size_t width) {
  for (std::size_t at = width; at-- > 0; value /= base) out[at] = "0123456789ABCDEF"[value % base];
}

}  // namespace

std::span<const std::string_view> sourceUnits() { return kUnits; }

CallSite callSiteOf(const std::source_location& location) {
  // The file's name alone: what follows the last slash or backslash.
  std::string_view file = location.file_name();
  std::size_t start = file.size();
  while (start > 0 && file[start - 1] != '/' && file[start - 1] != '\\') --start;
  file.remove_prefix(start);
  std::uint16_t unit = 0;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (kUnits[i] == file) unit = static_cast<std::uint16_t>(i + 1);
  }
  return CallSite{unit, static_cast<std::uint16_t>(location.line())};
}

std::string errorDigits(IoError error) {
  char digits[3];
  putDigits(digits, static_cast<unsigned>(exitStatusOf(error)), 10, sizeof digits);
  return {digits, sizeof digits};
}

namespace {

// RuntimeStop with the host's words `text` for `error` (nullptr: the
// platform's).
[[noreturn]] void stopWith(Platform& platform, IoError error, CallSite site, const Subject& subject,
                           const std::string* text) {
  // The host's words first: the report stays the last line of the console.
  if (!subject.file.empty()) writeReason(platform, subject, text != nullptr ? *text : platform.errorText(error));
  // Every number in it takes all its digits: the status is below 256, the
  // unit and the line below 0x10000.
  char report[] = "Runtime error 000 at 0000:0000.\r\n";
  putDigits(report + 14, static_cast<unsigned>(exitStatusOf(error)), 10, 3);
  putDigits(report + 21, site.unit, 16, 4);
  putDigits(report + 26, site.line, 16, 4);
  // The report is best effort: its own failure must not hide the status.
  (void)writeConsoleFully(platform, {report, sizeof report - 1});
  endRun(platform, exitStatusOf(error));
}

}  // namespace

void endRun(Platform& platform, int status) {
  StopRegistry::clearOnStop();
  platform.exitProcess(status);
  std::abort();  // not reached: exitProcess does not return
}

void RuntimeStop(Platform& platform, IoError error, CallSite site, const Subject& subject) {
  stopWith(platform, error, site, subject, nullptr);
}

void mustSucceed(Platform& platform, IoError error, const Directory& directory, std::string_view name,
                 const char* operation, std::source_location location) {
  mustSucceed(platform, error, directory, name, operation, {}, location);
}

void mustSucceed(Platform& platform, IoError error, const Directory& directory, std::string_view name,
                 const char* operation, std::string_view other, std::source_location location) {
  if (error != kOk) RuntimeStop(platform, error, callSiteOf(location), {name, operation, other, &directory});
}

void mustSucceed(Platform& platform, IoError error, const RecordFile& file, const char* operation,
                 std::source_location location) {
  mustSucceed(platform, error, file.directory(), file.entryName(), operation, {}, location);
}

void mustSucceed(Platform& platform, IoError error, const RecordFile& file, const char* operation,
                 std::string_view other, std::source_location location) {
  mustSucceed(platform, error, file.directory(), file.entryName(), operation, other, location);
}

#if B1TOB2_PASS_AHEAD
KeptStop keptStopOf(Platform& platform, IoError error, CallSite site, const Subject& subject) {
  return {error, site, shownName(subject, subject.file), shownOperation(subject), platform.errorText(error)};
}

void raiseKept(Platform& platform, const KeptStop& kept) {
  stopWith(platform, kept.error, kept.site, {kept.file, kept.operation}, &kept.text);
}
#endif

}  // namespace b1tob2
