// The run-time error report: its line, its exit status, the unit numbers
// of the source files that stop a run at their own sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <string_view>

#include "run/runtime_stop.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

#ifdef B1TOB2_SOURCE_DIR
// A unit number comes from a file's name: a renamed file would report unit
// 0, and a new file with must-succeed calls of its own would too. Every
// listed unit is a file of the tool, and every file whose calls stop the
// run at their own site is listed.
TEST(RuntimeStopReport, EveryUnitIsASourceFileAndEveryStoppingFileAUnit) {
  const std::filesystem::path sources = std::filesystem::path(B1TOB2_SOURCE_DIR) / "src";
  std::map<std::string, std::string> files;  // name to content
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  const auto units = sourceUnits();
  for (const std::string_view unit : units) {
    if (unit.empty()) continue;  // a retired number
    EXPECT_TRUE(files.count(std::string(unit))) << unit << " is listed but no source file";
  }
  for (const auto& [name, content] : files) {
    // Console lines stop the run at their caller's site too; a call that
    // passes on its caller's location is its caller's.
    const std::regex stops(R"((mustSucceed|RuntimeStop|stopRun)\(platform_?,|console_?\.(line|status)\()");
    const bool ownSites = std::regex_search(content, stops) &&
                          !std::regex_search(content, std::regex(R"(mustSucceed\([^;]*, location\);)"));
    const bool listed = std::find(units.begin(), units.end(), name) != units.end();
    EXPECT_EQ(ownSites, listed) << name;
  }
}
#endif

TEST(RuntimeStopReport, ShowsErrorAndSiteAndExitsWithTheLow8Bits) {
  const struct {
    unsigned error;
    CallSite site;
    const char* line;
    int status;
  } cases[] = {
      {101, {0x0002, 0x001A}, "Runtime error 101 at 0002:001A.\r\n", 101},
      {5, {0x0003, 0x00FF}, "Runtime error 005 at 0003:00FF.\r\n", 5},
      {0x1A2, {0xBEEF, 0xF00D}, "Runtime error 162 at BEEF:F00D.\r\n", 162},
  };
  for (const auto& c : cases) {
    test::TestPlatform platform;
    try {
      RuntimeStop(platform, static_cast<IoError>(c.error), c.site, kNoted);
      ADD_FAILURE() << "RuntimeStop returned";
    } catch (const test::ProcessExit& exit) {
      EXPECT_EQ(exit.status, c.status);
    }
    EXPECT_EQ(platform.console(), c.line);
  }
}

TEST(RuntimeStopReport, ExitsWithTheErrorWhenTheReportCantBeWritten) {
  test::TestPlatform platform;
  platform.inject({test::Op::kConsole, 1, kShortWrite});
  try {
    RuntimeStop(platform, kShortWrite, {1, 1}, kNoted);
    ADD_FAILURE() << "RuntimeStop returned";
  } catch (const test::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 101);
  }
  EXPECT_EQ(platform.console(), "");
}

}  // namespace
}  // namespace b1tob2
