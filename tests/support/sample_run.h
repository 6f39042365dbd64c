#pragma once

// A large sample data set and what undisturbed runs of the built tool make
// of it, for the suites that disturb such runs (kills, Ctrl-C, other
// programs). Reports through GoogleTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "sample_data.h"
#include "support/directory_tree.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {

using Clock = std::chrono::steady_clock;

// A run of the built tool in `directory`, in the C locale.
inline RunOptions optionsIn(const std::filesystem::path& directory) {
  RunOptions options;
  options.directory = directory;
  options.environment = environmentWith({"LC_ALL=C"});
  return options;
}

// Whether `part` is how `whole` begins.
inline bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// `areas` area and `passes` pass records drawn from `seed`, and the result
// of `runs` undisturbed runs on them, which must all agree. `runTime` is
// the shortest of them, so that moments spread over it fall inside a run
// even when the machine is busy at first and quiet later.
struct SampleRun {
  Directory original;
  Directory converted;
  Bytes console;
  Clock::duration runTime = Clock::duration::max();
  bool ready = false;  // written and converted without a failure

  SampleRun(std::size_t areas, std::size_t passes, std::uint32_t seed, int runs) {
    ScratchDir dir;
    std::string error;
    if (!sample::writeDataSet(dir.path().string(), areas, passes, seed, error)) {
      ADD_FAILURE() << error;
      return;
    }
    original = dir.snapshot();
    ready = true;
    for (int attempt = 0; attempt < runs; ++attempt) {
      if (attempt > 0) writeOriginal(dir);
      const Clock::time_point start = Clock::now();
      ToolRun run;
      const Result ran = runTool(optionsIn(dir.path()), run);
      runTime = std::min(runTime, Clock::now() - start);
      EXPECT_OK(ran);
      EXPECT_EQ(run.end.exitStatus, 0) << printable(run.output);
      ready = ready && ran.ok() && run.end.exitStatus == 0;
      if (attempt == 0) {
        converted = dir.snapshot();
        console = run.output;
      } else {
        EXPECT_TRUE(dir.snapshot() == converted) << "undisturbed runs differ";
        EXPECT_EQ(run.output, console);
      }
    }
  }

  void writeOriginal(const ScratchDir& dir) const {
    for (const auto& [name, entry] : original) dir.write(name, entry.bytes);
  }

  // Every data file in `dir` is its original or its converted content.
  void expectNothingLost(const ScratchDir& dir) const {
    for (const char* name : kDataFileNames) {
      const Bytes now = dir.read(name);
      EXPECT_TRUE(now == original.at(name).bytes || now == converted.at(name).bytes)
          << name << " is neither its original nor its converted content (" << now.size() << " bytes)";
    }
  }

  // An undisturbed run leaves `dir` exactly converted, without a temporary
  // file; permission bits count unless `modes` is false (a test changed
  // them, or a Windows build shows its own).
  void expectARunCompletes(const ScratchDir& dir, bool modes = true) const {
    ToolRun again;
    ASSERT_OK(runTool(optionsIn(dir.path()), again));
    EXPECT_EQ(again.end.exitStatus, 0) << printable(again.output);
    const bool exact = modes ? dir.snapshot() == converted : withoutModes(dir.snapshot()) == withoutModes(converted);
    EXPECT_TRUE(exact) << "a run afterwards left another state";
  }
};

}  // namespace b1tob2::test
