// The check (check_run.h): the plan a run would carry out now (planner.h),
// printed (plan.h), or what the commit record a stopped run left names,
// with nothing opened for writing and nothing created.
#include "run/check_run.h"

#include <string>

#include "run/plan.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

CheckRun::CheckRun(Platform& platform, Request checked)
    : work_(platform, checked == Request::kBackup), checked_(checked) {}

int CheckRun::run() {
  work_.console.useHostLineEnd();  // the check's lines are the tool's own text, not the run's
  // A commit record of a stopped run comes first: what it names is put in
  // place before a run looks at anything else.
  CommitRecord record;
  bool whole = false;
  work_.transaction.lookAtRecord(record, whole);
  if (whole) return checkCommitted(record);
  if (checked_ == Request::kRestore) return printRestorePlan(work_.console, work_.planner.restore(0));
  Plan made = work_.planner.conversion(0);
  // What --restore would make of the kept originals, up to a stop.
  for (std::size_t i = 0; i < made.stopsAt(); ++i)
    made.keptOriginals[i] = work_.planner.keptOriginalLine(work_.table[i]);
  return printPlan(work_.console, made);
}

int CheckRun::checkCommitted(const CommitRecord& record) {
  using Committed = Transaction::Committed;
  bool changed = false;
  for (std::size_t i = 0; i < record.count; ++i) {
    const CommitEntry& entry = record.entries[i];
    const Committed state = work_.transaction.lookAtCommitted(entry);
    changed = changed || state == Committed::kChanged;
    work_.console.status(
        filled(state == Committed::kInPlace ? "%1: a stopped run committed and put %2 in its place"
               : state == Committed::kReady
                   ? "%1: a stopped run committed %2 in its place: a run first puts it there"
                   : "%1: a stopped run committed %2 in its place, but one of them changed since: a run would stop",
               {kDataFiles[entry.file].name, entry.temporaryName}));
  }
  work_.console.line(filled(changed ? "Nothing was changed. A run now would stop with Runtime error %1."
                                    : "Nothing was changed. A run now would first finish what %2 names, then look "
                                      "again.",
                            {errorDigits(kDataFileChanged), kCommitRecordName}));
  return changed ? exitStatusOf(kDataFileChanged) : 0;
}

}  // namespace b1tob2
