#include "support/in_process_run.h"

#include <system_error>

#include "run/conversion_run.h"

namespace b1tob2::test {

WorkingDirectory::WorkingDirectory(const std::filesystem::path& path)
    : home_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;  // the previous directory gone: nothing to go back to
  std::filesystem::current_path(home_, ignored);
}

RunOutcome runInProcess(const ScratchDir& dir, TestPlatform& platform) {
  int status = 0;
  {
    const WorkingDirectory inside(dir.path());
    try {
      status = ConversionRun(platform).run();
    } catch (const ProcessExit& exit) {
      status = exit.status;
    }
  }
  return {status, platform.console(), dir.snapshot()};
}

}  // namespace b1tob2::test
