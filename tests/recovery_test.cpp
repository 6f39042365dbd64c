// The built tool's next run after a stop between the steps of a
// replacement by way of the backup name: it puts the directory right.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "support/command_line_runs.h"
#include "support/reference_model.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

// Where no rename replaces a file (DOS), a data file is replaced by way of
// its backup name; a stop between the steps leaves one of two states, which
// every build's next run puts right: the backup alone (renamed back and
// converted) or the backup beside the converted file (deleted).
TEST(Recovery, ARunPutsRightWhatAStopBetweenTheBackupStepsLeft) {
  ScratchDir original;
  writeBeta1DataSet(original);
  ScratchDir converted;
  writeBeta1DataSet(converted);
  const ToolRun conversion = runWith(converted, {});
  ASSERT_EQ(conversion.end.exitStatus, 0);
  ScratchDir again;
  for (const auto& [name, entry] : converted.snapshot()) again.write(name, entry.bytes);
  const ToolRun secondRun = runWith(again, {});

  for (std::size_t file = 0; file < kDataFileNames.size(); ++file) {
    const struct {
      const char* data;
      const char* backup;
      const char* temporary;
    } f = {kDataFileNames[file], kBackupFileNames[file], kTemporaryFileNames[file]};
    for (const bool betweenTheRenames : {true, false}) {
      SCOPED_TRACE(std::string(f.data) +
                   (betweenTheRenames ? ": stopped between the renames" : ": stopped before the backup went"));
      ScratchDir dir;
      for (const auto& [name, entry] : (betweenTheRenames ? original : converted).snapshot()) {
        if (name != f.data) dir.write(name, entry.bytes);
      }
      dir.write(f.backup, original.read(f.data));
      if (betweenTheRenames) {
        dir.write(f.temporary, converted.read(f.data));
      } else {
        dir.write(f.data, converted.read(f.data));
      }
      const ToolRun run = runWith(dir, {});
      EXPECT_EQ(run.end.exitStatus, 0);
      EXPECT_EQ(text(run.output), text(betweenTheRenames ? conversion.output : secondRun.output));
      EXPECT_EQ(dir.snapshot(), converted.snapshot()) << "converted, with no backup or temporary left";
    }
  }
}

}  // namespace
}  // namespace b1tob2::test
