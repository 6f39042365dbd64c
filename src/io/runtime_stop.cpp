#include "io/runtime_stop.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace b1tob2 {
namespace {

// The unit numbers of the source files that hold must-succeed calls. A new
// unit takes the next number; numbers are never reused, so a report stays
// readable across versions.
constexpr std::array<std::string_view, 5> kUnits = {
    "conversion_run.cpp",      // 1
    "single_record_file.cpp",  // 2
    "multi_record_file.cpp",   // 3
    "check_run.cpp",           // 4
    "command_line.cpp",        // 5
};

std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

CallSite callSiteOf(const std::source_location& location) {
  const std::string_view file = baseName(location.file_name());
  std::uint16_t unit = 0;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (kUnits[i] == file) unit = static_cast<std::uint16_t>(i + 1);
  }
  return CallSite{unit, static_cast<std::uint16_t>(location.line())};
}

void RuntimeStop(Platform& platform, IoError error, CallSite site) {
  const unsigned status = error & 0xFFu;
  char report[48];
  const int length = std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.\r\n",
                                   status, static_cast<unsigned>(site.unit),
                                   static_cast<unsigned>(site.line));
  // The report is best effort: its own failure must not hide the status.
  (void)writeConsoleFully(platform, std::string_view(report, static_cast<std::size_t>(length)));
  platform.exitProcess(static_cast<int>(status));
  std::_Exit(static_cast<int>(status));  // not reached: exitProcess does not return
}

}  // namespace b1tob2
