#pragma once

// The built tool run with a command line in a scratch directory, and what
// that directory holds before and after: for the end-to-end checks of the
// options, the check and the recovery of a stopped run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sample_data.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {

// Every entry of `dir` with its type and permission bits, and the content
// of each regular file, for before/after checks. A FIFO or socket is never
// opened here.
inline std::map<std::string, std::pair<Bytes, unsigned>> entriesOf(const ScratchDir& dir) {
  std::map<std::string, std::pair<Bytes, unsigned>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    struct stat info {};
    EXPECT_EQ(lstat(entry.path().c_str(), &info), 0) << name;
    entries[name] = {S_ISREG(info.st_mode) ? dir.read(name) : Bytes{}, info.st_mode};
  }
  return entries;
}

// Runs the tool in `dir` with `arguments` (C locale, standard error
// captured) to its end; a run that can't start or still runs after a minute
// fails the test.
inline ToolRun runWith(const ScratchDir& dir, std::vector<std::string> arguments) {
  RunOptions options;
  options.directory = dir.path();
  options.environment = environmentWith({"LC_ALL=C"});
  options.arguments = std::move(arguments);
  options.timeout = std::chrono::seconds(60);  // none of these runs waits
  options.captureStderr = true;
  ToolRun run;
  EXPECT_OK(runTool(options, run));
  return run;
}

// `bytes` as a string, for comparisons that show text.
inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Writes the Beta 1 data set the command-line checks share into `dir`.
inline void writeBeta1DataSet(const ScratchDir& dir) {
  std::string error;
  ASSERT_TRUE(sample::writeDataSet(dir.path().string(), 12, 40, 9, error)) << error;
}

}  // namespace b1tob2::test
