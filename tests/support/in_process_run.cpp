#include "support/in_process_run.h"

#include <filesystem>

#include "run/conversion_run.h"

namespace b1tob2::test {

int runConversion(Platform& platform) {
  try {
    return ConversionRun(platform).run();
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
}

Outcome runIn(const ScratchDir& dir, TestPlatform& platform) {
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const int status = runConversion(platform);
  std::filesystem::current_path(home);
  return {status, platform.console(), dir.snapshot()};
}

Outcome runOn(const Snapshot& files, std::optional<Fault> fault, ScratchDir* keep) {
  ScratchDir own;
  ScratchDir& dir = keep ? *keep : own;
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
  TestPlatform platform;
  if (fault) platform.inject(*fault);
  return runIn(dir, platform);
}

}  // namespace b1tob2::test
