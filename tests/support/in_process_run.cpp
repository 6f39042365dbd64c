#include "support/in_process_run.h"

#include <system_error>

#include "run/conversion_run.h"
#include "run/restore_run.h"

namespace b1tob2::test {

WorkingDirectory::WorkingDirectory(const std::filesystem::path& path) : home_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;  // the previous directory gone: nothing to go back to
  std::filesystem::current_path(home_, ignored);
}

int runConversion(Platform& platform, RunKind kind, bool inTurn) {
  try {
    if (kind == RunKind::kRestore) return RestoreRun(platform).run();
    ConversionRun run(platform, kind == RunKind::kBackup);
    if (inTurn) run.convertInTurn();
    return run.run();
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
}

RunOutcome runInProcess(const ScratchDir& dir, TestPlatform& platform, RunKind kind, bool inTurn) {
  int status = 0;
  {
    const WorkingDirectory inside(dir.path());
    status = runConversion(platform, kind, inTurn);
  }
  return {status, platform.console(), dir.snapshot()};
}

RunOutcome runOn(const Directory& files, std::optional<Fault> fault, ScratchDir* keep) {
  ScratchDir own;
  ScratchDir& dir = keep ? *keep : own;
  dir.materialize(files);
  TestPlatform platform;
  if (fault) platform.inject(*fault);
  return runInProcess(dir, platform);
}

}  // namespace b1tob2::test
