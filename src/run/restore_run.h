#pragma once

#include "io/platform.h"
#include "run/plan.h"
#include "run/planner.h"
#include "run/transaction.h"
#include "run/workspace.h"

namespace b1tob2 {

// --restore: puts each data file's kept original (BASE.B1, beside the data
// file or its link's target) back under the data file's name, all in one
// commit, under the lock of each directory. It plans first (Planner), and
// where any original must be refused (a note says why) restores none.
class RestoreRun {
 public:
  explicit RestoreRun(Platform& platform);

  // Prints one line per file it restores, or one that says there is
  // nothing to restore; returns 0, or 1 where it refused an original and
  // restored none. A failure of the host stops the run.
  int run();

 private:
  // Prints that the kept original of `entry`, as the restore plan
  // `planned` found it under the lock, is restored, and adds its rename to
  // the transaction; a second name of the data file itself goes at once. A
  // file put under the original's name since stops the run.
  void restoreFile(const FileConversion& entry, const FilePlan& planned);

  Workspace work_;
  Platform& platform_;
  Console& console_;
  Transaction& transaction_;
};

}  // namespace b1tob2
