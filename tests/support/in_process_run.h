#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "io/platform.h"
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

// Which run of the tool: a plain conversion, one with --backup, or
// --restore.
enum class RunKind { kConvert, kBackup, kRestore };

// Runs the tool's whole control flow on `platform` as the process would:
// its exit status, also when it stops through exitProcess (ProcessExit).
// `inTurn`: every data file at its own turn, none on a second thread.
int runConversion(Platform& platform, RunKind kind = RunKind::kConvert, bool inTurn = false);

// How a run in this process ended: its exit status, what it printed, and
// every entry of its directory afterwards.
struct RunOutcome {
  int status = 0;
  std::string console;
  Directory files;
};

// Runs the tool in `dir` on `platform`, with `dir` as the working directory.
RunOutcome runInProcess(const ScratchDir& dir, TestPlatform& platform, RunKind kind = RunKind::kConvert,
                        bool inTurn = false);

// Runs the tool on a scratch directory holding `files` (kept in `*keep`
// when given, which must be empty), with `fault` injected.
RunOutcome runOn(const Directory& files, std::optional<Fault> fault = std::nullopt, ScratchDir* keep = nullptr);

}  // namespace b1tob2::test
