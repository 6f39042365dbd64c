#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/directory.h"
#include "io/record_file.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2 {

// A RecordFile over the host's file system (through the test platform, so
// a test may make a call fail) in a fresh scratch directory, which is the
// working directory meanwhile: the fixture of the record file's reads and
// writes and of its replacement steps.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(directories_.openWorking(), kOk); }

  // The scratch directory, open as the run opens its directories.
  const Directory& here() const { return directories_.working(); }
  // The file `name` of the scratch directory, as the host's own calls name it.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  test::ScratchDir dir_;
  test::WorkingDirectory inScratch_{dir_.path()};
  test::TestPlatform platform_;
  OpenDirectories directories_{platform_};
  RecordFile file_{platform_};
};

}  // namespace b1tob2
