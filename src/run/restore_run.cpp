// --restore (restore_run.h): the Beta 1 original of each data file, under
// BASE.B1 beside the data file (beside a link's target), put back under
// the data file's name in one rename, every rename under one commit.
#include "run/restore_run.h"

#include "run/runtime_stop.h"

namespace b1tob2 {

RestoreRun::RestoreRun(Platform& platform)
    : work_(platform, false), platform_(platform), console_(work_.console), transaction_(work_.transaction) {}

int RestoreRun::run() {
  // Its lines end as the run's do (CR LF), as does a stop's report.
  transaction_.recover();
  // What an interrupted replacement or restore left is put right first.
  for (const FileConversion& entry : work_.table) transaction_.recoverBackup(entry);
  Plan planned = work_.planner.restore(transaction_.heldLocks());
  transaction_.holdLocksOf(planned, work_.planner, &Planner::restore);
  for (const FilePlan& file : planned.files) {
    if (file.stop.error != kOk && file.stop.error != kRefused) stopAsForeseen(platform_, console_, file.stop);
  }
  if (planned.stopsAt() != planned.files.size()) {
    // One original refused: none is put back, so that the directory stays
    // all in one layout.
    for (const FilePlan& file : planned.files) {
      if (file.stop.error != kOk) console_.note(file.stop.why + ": not restored");
    }
    console_.note("nothing was restored");
    transaction_.end();
    return 1;
  }
  bool found = false;
  for (std::size_t i = 0; i < work_.table.size(); ++i) {
    if (!planned.files[i].converts) continue;
    restoreFile(work_.table[i], planned.files[i]);
    found = true;
  }
  if (!found) console_.status("Nothing to restore: no ZAVBBS.B1, ZAVAREAS.B1, ZAVCOMP.B1 or ZAVPASS.B1 here");
  transaction_.commit();
  transaction_.end();
  return 0;
}

void RestoreRun::restoreFile(const FileConversion& entry, const FilePlan& planned) {
  const Directory& directory = *planned.directory;
  const std::string& original = planned.originalName;
  // The plan looked at it under the lock; only another program can have
  // put something else under its name since.
  FileState kept;
  mustSucceed(platform_, platform_.fileStateOf(directory.handle(), original, kept), directory, original, "look up");
  if (!kept.sameFile(planned.state) || kept.length != planned.state.length || kept.link || kept.special) {
    mustSucceed(platform_, kDataFileChanged, directory, original, "restore");
  }
  console_.status(filled("Restoring %1", {entry.name}));
  FileState now;
  const IoError error = platform_.fileStateOf(directory.handle(), planned.dataName, now);
  if (error != kFileNotFound) mustSucceed(platform_, error, {planned.dataPath, "look up"});
  if (error == kOk && now.sameFile(kept)) {
    // A second name of the data file itself (a --backup run stopped just
    // before its rename): the data file is the original already, and a
    // rename of one name over the other would change nothing.
    mustSucceed(platform_, platform_.remove(directory.handle(), original), directory, original, "remove");
    mustSucceed(platform_, platform_.syncDirectory(directory.handle()), directory, planned.dataName,
                "sync its directory");
    return;
  }
  // The original takes the data file's place as a converted file does,
  // under the commit record of every restore.
  CommitEntry& committed = transaction_.add(directory);
  committed.file = slotOf(entry);
  committed.dataName = planned.dataName;
  committed.data = now;
  committed.temporaryName = original;
  committed.temporary = kept;
}

}  // namespace b1tob2
