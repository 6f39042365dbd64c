#pragma once

#include <map>
#include <optional>
#include <string>

#include "io/platform.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2::test {

// A directory's files by name, for whole-directory comparisons.
using Snapshot = std::map<std::string, Bytes>;

// Runs the tool's whole control flow on `platform` as the process would:
// its exit status, also when it stops through exitProcess (ProcessExit).
int runConversion(Platform& platform);

// How a run in a scratch directory ended.
struct Outcome {
  int status;
  std::string console;
  Snapshot files;
};

// Runs the tool in `dir` on `platform`, with `dir` as the working directory.
Outcome runIn(const ScratchDir& dir, TestPlatform& platform);

// Runs the tool on a scratch directory holding `files` (kept in `*keep`
// when given), with `fault` injected.
Outcome runOn(const Snapshot& files, std::optional<Fault> fault = std::nullopt,
              ScratchDir* keep = nullptr);

}  // namespace b1tob2::test
