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
  Plan planned = restorePlan(heldLocks());
  holdLocksOf(planned, &ConversionRun::restorePlan);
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
    if (planned.files[i].converts) restoreFile(table_[i], planned.files[i], transaction);
    found = found || planned.files[i].converts;
  }
  if (!found) console_.status("Nothing to restore: no ZAVBBS.B1, ZAVAREAS.B1, ZAVCOMP.B1 or ZAVPASS.B1 here");
  commitAndSwap(transaction);
  locks_.releaseAll();
  return 0;
}

Plan ConversionRun::restorePlan(unsigned heldLocks) {
  (void)heldLocks;  // a restore waits for every lock it needs; it foresees no wait
  Plan made;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    restorePlanOf(table_[i], made.files[i]);
    if (made.files[i].directory != nullptr) made.locks |= 1u << made.files[i].directory->index();
  }
  return made;
}

void ConversionRun::restorePlanOf(const FileConversion& entry, FilePlan& out) {
  Located data;
  std::string original;
  std::string why;
  if (!locateKeptOriginal(entry, data, original, why)) {
    if (!why.empty()) out.line = filled("%1: %2: not followed", {entry.name, why});
    return;
  }
  FileState kept;
  const IoError error = lookAtKeptOriginal(entry, *data.directory, original, kept, why);
  if (error == kFileNotFound && why.empty()) return;
  out.line = data.directory->pathOf(original);
  if (!why.empty()) {
    out.stop = foreseen(kRefused, filled("%1: %2", {out.line, why}));
    out.add(": %1: --restore would refuse it", {why});
    return;
  }
  if (error != kOk) {
    out.lookFailed(error, out.line, "open");
    out.line += ": can't be opened";
    return;
  }
  out.add(
      ": %1 bytes, a Beta 1 original: --restore would put it back as %2, losing what was changed in "
      "Beta 2 since",
      {std::to_string(kept.length), data.path});
  out.converts = true;
  out.directory = data.directory;
  out.dataName = std::move(data.name);
  out.dataPath = std::move(data.path);
  out.originalName = std::move(original);
  out.state = kept;
}

bool ConversionRun::locateKeptOriginal(const FileConversion& entry, Located& data, std::string& original,
                                       std::string& refusal) {
  std::string found = foundEntry(entry.name);
  if (found.empty()) {
    data.directory = &working();
    data.name = entry.name;
    data.path = entry.name;
    original = foundEntry(entry.originalFileName);
    return !original.empty();
  }
  // A link not followed, or one that leads nowhere, has no original beside
  // it; any other failure is no answer at all.
  const IoError error = locate(found, data, refusal);
  if (!refusal.empty() || error == kFileNotFound || error == kPathNotFound) return false;
  mustSucceed(platform_, error, {found, "look up"});
  original = entry.originalFileName;
  bool exists = false;
  mustSucceed(platform_, platform_.lookUp(data.directory->handle(), original, exists), *data.directory, original,
              "look up");
  return exists;
}

IoError ConversionRun::lookAtKeptOriginal(const FileConversion& entry, const Directory& directory,
                                          const std::string& original, FileState& kept, std::string& why) {
  // A link is refused as it is: nothing it leads to is opened.
  FileState named;
  IoError error = platform_.fileStateOf(directory.handle(), original, named);
  if (error == kOk && named.link) why = "a link, not the original itself";
  if (error != kOk || named.link) return error;
  RecordFile file(platform_);
  bool writable = false;
  error = file.openForReading(directory, original, entry.beta1.length, writable);
  if (error == kAccessDenied) why = "not a regular file";
  if (error != kOk) return error;
  kept = file.openedState();
  // A run keeps only a file it converts: one of a whole Beta 1 record at
  // least (a trailing part after the records is kept too).
  if (kept.length < entry.beta1.length) why = std::to_string(kept.length) + " bytes, less than one Beta 1 record";
  error = platform_.fileStateOf(directory.handle(), original, named);
  if (error == kOk && !named.sameFile(kept)) why = "a link, not the original itself";
  if (error == kOk) mustSucceed(platform_, file.close(), file, "close");
  return error;
}

void ConversionRun::restoreFile(const FileConversion& entry, const FilePlan& planned, Transaction& transaction) {
  const Directory& directory = *planned.directory;
  const std::string& original = planned.originalName;
  // The plan looked at it under the lock; only another program can have
  // put something else under its name since.
  FileState kept;
  mustSucceed(platform_, platform_.fileStateOf(directory.handle(), original, kept), directory, original, "look up");
  if (!kept.sameFile(planned.state) || kept.length != planned.state.length || kept.link || kept.special) {
    stopRun(platform_, kDataFileChanged, {original, "restore", {}, &directory});
  }
  console_.status("Restoring " + std::string(entry.name));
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

std::string ConversionRun::keptOriginalOutlook(const FileConversion& entry) {
  FilePlan kept;
  restorePlanOf(entry, kept);
  // A link not followed is the data file's line already.
  if (!kept.converts && kept.stop.error == kOk) kept.line.clear();
  return std::move(kept.line);
}

}  // namespace b1tob2
