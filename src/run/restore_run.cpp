// --restore, and what the check says of the originals --backup keeps: the
// Beta 1 original of each data file, under BASE.B1 beside the data file
// (beside a link's target), put back under the data file's name in one
// rename.
#include "run/conversion_run.h"
#include "run/data_file_names.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

int ConversionRun::restore() {
  // Its lines end as the run's do (CR LF), as does a stop's report.
  locks_.removeStaleIn(working());
  finishCommitted();
  // What an interrupted replacement or restore left is put right first.
  for (const FileConversion& entry : table_) recoverBackup(entry);
  Plan planned = planner_.restore(heldLocks());
  holdLocksOf(planned, &Planner::restore);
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
    locks_.releaseAll();
    return 1;
  }
  bool found = false;
  Transaction transaction;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (!planned.files[i].converts) continue;
    restoreFile(table_[i], planned.files[i], transaction);
    found = true;
  }
  if (!found) console_.status("Nothing to restore: no ZAVBBS.B1, ZAVAREAS.B1, ZAVCOMP.B1 or ZAVPASS.B1 here");
  commitAndSwap(transaction);
  locks_.releaseAll();
  return 0;
}

void ConversionRun::restoreFile(const FileConversion& entry, const FilePlan& planned, Transaction& transaction) {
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
  CommitEntry& committed = transaction.add(directory);
  committed.file = slotOf(entry);
  committed.dataName = planned.dataName;
  committed.data = now;
  committed.temporaryName = original;
  committed.temporary = kept;
}

}  // namespace b1tob2
