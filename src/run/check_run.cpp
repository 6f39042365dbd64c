// The check: the plan a run would carry out now (planner.h), printed
// (plan.h), or what the commit record a stopped run left names, with
// nothing opened for writing and nothing created.
#include <string>

#include "run/commit_record.h"
#include "run/conversion_run.h"
#include "run/plan.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

int ConversionRun::check() {
  console_.useHostLineEnd();  // the check's lines are the tool's own text, not the run's
  // A commit record of a stopped run comes first: what it names is put in
  // place before a run looks at anything else.
  CommitRecord record;
  bool whole = false;
  bool recorded = false;
  if (directories_.openWorking() == kOk && lookUpCommitRecord(recorded) == kOk && recorded) {
    (void)readCommitRecord(record, whole);  // one that can't be read: the plan says what stands there
  }
  if (whole) return checkCommitted(record);
  if (restoring_) return printRestorePlan(console_, planner_.restore(0));
  Plan made = planner_.conversion(0);
  // What --restore would make of the kept originals, up to a stop.
  for (std::size_t i = 0; i < made.stopsAt(); ++i) made.keptOriginals[i] = planner_.keptOriginalLine(table_[i]);
  return printPlan(console_, made);
}

int ConversionRun::checkCommitted(const CommitRecord& record) {
  bool changed = false;
  for (std::size_t i = 0; i < record.count; ++i) {
    const CommitEntry& entry = record.entries[i];
    const std::string_view name = table_[entry.file].name;
    const Directory* directory = committedDirectory(entry);
    FileState data;
    bool dataThere = false;
    const Committed state = directory == nullptr ? Committed::kChanged
                                                 : lookAtCommitted(*directory, entry, data, dataThere);
    changed = changed || state == Committed::kChanged;
    console_.status(filled(state == Committed::kInPlace ? "%1: a stopped run committed and put %2 in its place"
                           : state == Committed::kReady
                               ? "%1: a stopped run committed %2 in its place: a run first puts it there"
                               : "%1: a stopped run committed %2 in its place, but one of them changed since: a run "
                                 "would stop",
                           {name, entry.temporaryName}));
  }
  console_.line(filled(changed ? "Nothing was changed. A run now would stop with Runtime error %1."
                               : "Nothing was changed. A run now would first finish what %2 names, then look again.",
                       {errorDigits(kDataFileChanged), kCommitRecordName}));
  return changed ? exitStatusOf(kDataFileChanged) : 0;
}

}  // namespace b1tob2
