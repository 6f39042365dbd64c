#include "io/runtime_stop.h"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "io/record_file.h"

namespace b1tob2 {
namespace {

// The unit numbers of the source files that hold must-succeed calls. A new
// unit takes the next number; numbers are never reused, so a report stays
// readable across versions.
constexpr std::array<std::string_view, 7> kUnits = {
    "conversion_run.cpp",      // 1
    "single_record_file.cpp",  // 2
    "multi_record_file.cpp",   // 3
    "check_run.cpp",           // 4
    "command_line.cpp",        // 5
    "directory_locks.cpp",     // 6
    "restore_run.cpp",         // 7
};

StopCleanup* stopCleanup = nullptr;
RecordFile* stopTemporary = nullptr;
std::string interruptTemporary;  // the name a signal removes as the temporary file
std::vector<std::string> stopLockFiles;

// Hands the platform what a signal or Ctrl-C removes now: the temporary
// file first, then the lock files.
void armInterruptRemovals(Platform& platform) {
  std::vector<std::string> names;
  if (!interruptTemporary.empty()) names.push_back(interruptTemporary);
  names.insert(names.end(), stopLockFiles.begin(), stopLockFiles.end());
  platform.removeOnInterrupt(names);
}

// Writes the reason line of a stop to standard error; a failure is ignored.
void writeReason(Platform& platform, IoError error, Subject subject) {
  std::string line = "b1tob2: ";
  line += subject.file;
  line += ": can't ";
  line += subject.operation;
  line += ": ";
  line += platform.errorText(error);
  line += platform.lineEnd();
  (void)writeFully(line.data(), line.size(), [&](const char* data, std::size_t size, std::size_t& put) {
    return platform.writeStandardError(data, size, put);
  });
}

// Appends `value` in `base` (10 or 16, upper-case digits) with leading
// zeros to `width` digits.
void appendDigits(std::string& out, unsigned value, unsigned base, std::size_t width) {
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0 && count < sizeof digits);
  for (std::size_t pad = count; pad < width; ++pad) out += '0';
  while (count > 0) out += digits[--count];
}

std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::span<const std::string_view> sourceUnits() { return kUnits; }

StopCleanup* setStopCleanup(StopCleanup* cleanup) {
  StopCleanup* const before = stopCleanup;
  stopCleanup = cleanup;
  return before;
}

void setStopTemporary(Platform& platform, RecordFile* file) {
  stopTemporary = file;
  interruptTemporary = file != nullptr ? file->name() : std::string();
  armInterruptRemovals(platform);
}

void setInterruptTemporary(Platform& platform, std::string name) {
  interruptTemporary = std::move(name);
  armInterruptRemovals(platform);
}

void setStopLockFiles(Platform& platform, std::vector<std::string> paths) {
  stopLockFiles = std::move(paths);
  armInterruptRemovals(platform);
}

CallSite callSiteOf(const std::source_location& location) {
  const std::string_view file = baseName(location.file_name());
  std::uint16_t unit = 0;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (kUnits[i] == file) unit = static_cast<std::uint16_t>(i + 1);
  }
  return CallSite{unit, static_cast<std::uint16_t>(location.line())};
}

std::string errorDigits(IoError error) {
  std::string digits;
  appendDigits(digits, static_cast<unsigned>(exitStatusOf(error)), 10, 3);
  return digits;
}

void RuntimeStop(Platform& platform, IoError error, CallSite site, Subject subject) {
  // The host's words first: the report stays the last line of the console.
  if (!subject.file.empty()) writeReason(platform, error, subject);
  std::string report = "Runtime error " + errorDigits(error);
  report += " at ";
  appendDigits(report, site.unit, 16, 4);
  report += ':';
  appendDigits(report, site.line, 16, 4);
  report += ".\r\n";
  // The report is best effort: its own failure must not hide the status.
  (void)writeConsoleFully(platform, report);
  // Closed before it goes: DOS must not delete a file that is open.
  if (RecordFile* const temporary = std::exchange(stopTemporary, nullptr)) temporary->discard();
  // Nothing of the run stands under the temporary name now, even after a
  // create that failed once the name was clear.
  if (!interruptTemporary.empty()) {
    interruptTemporary.clear();
    armInterruptRemovals(platform);
  }
  if (StopCleanup* const cleanup = std::exchange(stopCleanup, nullptr)) cleanup->beforeExit();
  platform.exitProcess(exitStatusOf(error));
  std::abort();  // not reached: exitProcess does not return
}

}  // namespace b1tob2
