#pragma once

#include <filesystem>
#include <string>

#include "support/directory_tree.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2::test {

// Makes `path` the working directory for as long as it lives, and the
// previous one again when it goes, also when an exception leaves its scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path home_;
};

// How a run in this process ended: its exit status, what it printed, and
// every entry of its directory afterwards.
struct RunOutcome {
  int status = 0;
  std::string console;
  Directory files;
};

// Runs the tool's whole control flow in `dir` on `platform`, as the process
// would: the status is what the run returns, or what it exits with.
RunOutcome runInProcess(const ScratchDir& dir, TestPlatform& platform);

}  // namespace b1tob2::test
