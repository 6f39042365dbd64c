#pragma once

#include "io/platform.h"
#include "run/command_line.h"
#include "run/commit_record.h"
#include "run/workspace.h"

namespace b1tob2 {

// --check: prints the plan the run `checked` asks for (a conversion, one
// with --backup, or --restore) would carry out now (Planner, printPlan),
// or, where a stopped run left a commit record, what the next run first
// puts in place from it. Opens nothing for writing and creates nothing.
class CheckRun {
 public:
  // `checked`: Request::kConvert, kBackup or kRestore.
  explicit CheckRun(Platform& platform, Request checked = Request::kConvert);

  // Prints the plan, one line per data file in the run's order, then a
  // summary. Returns 0 when a run would succeed, else the status a run
  // would end with.
  int run();

 private:
  // The check of the whole commit record `record`: one line per entry,
  // what stands for it now, and a summary; returns the status a run would
  // end with.
  int checkCommitted(const CommitRecord& record);

  Workspace work_;
  Request checked_;
};

}  // namespace b1tob2
