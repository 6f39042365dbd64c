#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/record_file.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2 {

// A RecordFile over the host's file system (through the test platform, so
// a test may make a call fail) in a fresh scratch directory: the fixture of
// the record file's reads and writes and of its replacement steps.
class RecordFileTest : public ::testing::Test {
 protected:
  // The file `name` of the scratch directory, as the platform names it.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  test::ScratchDir dir_;
  test::TestPlatform platform_;
  RecordFile file_{platform_};
};

}  // namespace b1tob2
