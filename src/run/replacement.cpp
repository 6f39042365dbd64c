// The replacement of a data file by its converted file, the one protocol
// every conversion goes through (and --restore, from step 6 on), step by
// step in the order of its host calls, each as the plan made under the
// run's locks found it (the owner keepable, the lock of the directory
// held):
//  1. what a stop between the steps of an earlier replacement left is put
//     right (recoverBackup), then the data file is opened where the plan
//     found it, by the directory's handle, and checked to be the very file
//     the plan found (openAsPlanned);
//  2. (none: the directory's lock is the plan's)
//  3. the temporary file created new and private beside it, after what
//     stood under its name was removed (createTemporaryFile);
//  4. every record written, the data file's attributes given, then synced
//     (makeDurable); the files stay open for the commit (a Job);
//  5. the temporary file checked to be the run's own, closed; the data file
//     checked unchanged, closed (readyToSwap);
//  6. with --backup, the data file given its kept original's name as a
//     second name (a link); the temporary file renamed over the data file;
//     where no rename replaces a file, or no link keeps the original, the
//     data file steps aside first, the directory synced after each rename
//     (swapIn);
//  7. the replaced file released once its rename is durable (release), and
//     the directory's lock let go at the run's end (DirectoryLocks).
// Steps 5 and 6 of every file are one transaction under a commit record
// (transaction.cpp), or, where the disk holds one converted file at a
// time only, each file's own at its turn (putInPlace).
#include "run/conversion_run.h"

#include "io/paths.h"
#include "run/data_file_names.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

namespace {

constexpr Subject kWorkingDirectory{".", "open"};
constexpr std::string_view kNotFound = "File not Found";

}  // namespace

const Directory& ConversionRun::working() {
  mustSucceed(platform_, directories_.openWorking(), kWorkingDirectory);
  return directories_.working();
}

bool ConversionRun::openAsPlanned(const FileConversion& entry, const FilePlan& planned, RecordFile& data) {
  const IoError error = data.openExisting(*planned.directory, planned.dataName, entry.beta1.length);
  if (error == kOk) return true;
  if (error == kAccessDenied) noteLeftAsItIs(planned);  // the open was refused, not the look-up of the links
  reportNotOpened(entry, planned.dataPath, error);
  return false;
}

void ConversionRun::reportNotOpened(const FileConversion& entry, const std::string& name, IoError error) {
  // Only a file that isn't there, or isn't open to both reading and
  // writing, counts as not found; any other failure is no answer at all.
  if (error != kFileNotFound && error != kPathNotFound && error != kAccessDenied) {
    stopRun(platform_, error, {name.empty() ? entry.name : std::string_view(name), "open"});
  }
  if (entry.reportMissing) console_.status(kNotFound);
}

void ConversionRun::noteLeftAsItIs(const FilePlan& planned) {
  // The host's words for the failed open, before the look that follows
  // can replace them.
  const std::string why = platform_.errorText(kAccessDenied);
  OsHandle handle = kNoHandle;
  bool writable = true;
  const bool readOnly =
      platform_.openForReading(planned.directory->handle(), planned.dataName, handle, writable) == kOk && !writable;
  if (handle != kNoHandle) (void)platform_.close(handle);
  console_.note(filled(readOnly ? "%1: read-only: left in the Beta 1 layout"
                                : "%1: can't open: %2: left in the Beta 1 layout",
                       {planned.dataPath, why}));
}

void ConversionRun::recoverBackup(const FileConversion& entry) {
  const Directory& directory = working();
  const std::string backup = foundDataFile(platform_, directory, entry.backupFileName);
  if (backup.empty()) return;
  // Another run may be between the steps of this very replacement.
  locks_.waitToHold(directory);
  // The converted file took the data file's name, or the data file is
  // still under the backup name; another run may have done it first.
  const bool replaced = !foundDataFile(platform_, directory, entry.name).empty();
  IoError error = replaced ? platform_.remove(directory.handle(), backup)
                           : platform_.rename(directory.handle(), backup, std::string(entry.name));
  if (error == kOk) {
    error = platform_.syncDirectory(directory.handle());
    if (error != kFileNotFound) mustSucceed(platform_, error, directory, entry.name, "sync its directory");
  }
  if (error != kFileNotFound) {
    mustSucceed(platform_, error, directory, backup, replaced ? "remove" : "rename to",
                replaced ? std::string_view() : entry.name);
  }
}

void ConversionRun::removeLeftOver(const FileConversion& entry, const FilePlan& planned) {
  const Directory& directory = *planned.directory;
  const std::string_view name = entry.temporaryFileName;
  const IoError error = platform_.remove(directory.handle(), std::string(name));
  if (error != kFileNotFound) mustSucceed(platform_, error, directory, name, "remove");
}

void ConversionRun::refuseToReplace(const RecordFile& data, const std::string& owner) {
  console_.note(ownerNote(data.name(), owner));
  stopRun(platform_, kAccessDenied, kNoted);
}

void ConversionRun::createTemporaryFile(const FileConversion& entry, RecordFile& data, RecordFile& temporary) {
  if (keepOriginals_) refuseOverKeptOriginal(entry, data);
  const Directory& directory = data.directory();  // where the plan found the data file
  const std::string_view name = entry.temporaryFileName;
  // From the moment the name is clear a signal removes what stands under
  // it (nothing, or the run's own file); from the create on, any stop does.
  // Two captures: std::function keeps them in place, with no heap block.
  const auto nameIsFree = [this, &entry] {
    const std::size_t slot = slotOf(entry);
    setInterruptTemporary(platform_, plan_.files[slot].directory->handle(), entry.temporaryFileName, slot);
  };
  mustSucceed(platform_, temporary.create(directory, name, entry.beta2.length, nameIsFree), directory, name, "create");
  setStopTemporary(platform_, &temporary, slotOf(entry));
  // What stood under the temporary name may have been a link of the data
  // file itself.
  mustSucceed(platform_, data.renoteChangeTime(), data, "look up");
}

void ConversionRun::refuseOverKeptOriginal(const FileConversion& entry, RecordFile& data) {
  const Directory& directory = data.directory();
  const std::string original(entry.originalFileName);
  FileState kept;
  const IoError error = platform_.fileStateOf(directory.handle(), original, kept);
  if (error == kFileNotFound) return;
  mustSucceed(platform_, error, directory, original, "look up");
  if (kept.sameFile(data.openedState())) {
    mustSucceed(platform_, platform_.remove(directory.handle(), original), directory, original, "remove");
    return;  // the change time this moved is noted anew before anything is written
  }
  console_.note(keptOriginalNote(directory, original));
  stopRun(platform_, kRefused, kNoted);  // what the run made, a temporary file ahead included, goes with its locks
}

void ConversionRun::replaceDataFile(const FileConversion& entry, Job& job) {
  StepFailures stopAtOnce(platform_);
  (void)makeDurable(job.data, job.temporary, job.notKept, stopAtOnce);
  if (oneAtATime_) {
    putInPlace(entry, job.data, job.temporary, job.notKept);
    return;
  }
  // Left open for the commit, without the blocks the files read and wrote.
  job.data.releaseBlock();
  job.temporary.releaseBlock();
  job.durable = true;
}

bool ConversionRun::makeDurable(RecordFile& data, RecordFile& temporary, std::string& notKept, StepFailures& failures) {
  // Every record handed to the host.
  if (!failures.succeeded(temporary.flush(), temporary, "write")) return false;
  const IoError copied = temporary.copyAttributesFrom(data, notKept);
  if (copied == kAccessDenied && !notKept.empty()) return false;
  if (!failures.succeeded(copied, temporary, "give it the owner and permissions of", data.entryName())) return false;
  return failures.succeeded(temporary.sync(), temporary, "sync");  // data and attributes, before the rename
}

void ConversionRun::putInPlace(const FileConversion& entry, RecordFile& data, RecordFile& temporary,
                               const std::string& notKept) {
  const OsHandle keeper = readyToSwap(entry, data, temporary, notKept);
  swapIn(entry, data.directory(), temporary.entryName(), data.entryName(), keepOriginals_, true);
  release(keeper, data);
}

void ConversionRun::release(OsHandle keeper, const RecordFile& data) {
  // Only once the rename is durable may the replaced file's blocks go.
  if (keeper != kNoHandle) mustSucceed(platform_, platform_.closeInBackground(keeper), data, "close");
}

OsHandle ConversionRun::readyToSwap(const FileConversion& entry, RecordFile& data, RecordFile& temporary,
                                    const std::string& notKept) {
  if (!notKept.empty()) {
    // Nothing of the run is left: the data file stays as it is.
    mustSucceed(platform_, temporary.close(), temporary, "close");
    mustSucceed(platform_, temporary.remove(), temporary, "remove");
    setStopTemporary(platform_, nullptr, slotOf(entry));
    refuseToReplace(data, notKept);
  }
  // The rename takes whatever stands under the temporary name: only the
  // file this run wrote may go over the data file.
  mustSucceed(platform_, temporary.checkNamed(), temporary, "rename to", data.entryName());
  mustSucceed(platform_, temporary.close(), temporary, "close");
  // A write of another program since the open would be lost by the rename.
  mustSucceed(platform_, data.checkUnchanged(), data, "replace");
  const OsHandle keeper = overInOneStep() ? keepForRelease(data.directory(), data.entryName()) : kNoHandle;
  mustSucceed(platform_, data.close(), data, "close");
  return keeper;
}

void ConversionRun::swapIn(const FileConversion& entry, const Directory& directory, const std::string& temporaryName,
                           const std::string& dataName, bool keep, bool syncRename) {
  // Where the data file steps aside: under its backup name until the
  // converted file bears its name, or under its kept original's name for
  // good (recoverAside() finishes what a crash between the steps left).
  const std::string aside(keep ? entry.originalFileName : entry.backupFileName);
  const OsHandle in = directory.handle();
  // Where the original is kept, a second name of it, made durable by the
  // rename's directory sync: nothing copied, and nothing freed by the rename.
  bool linked = false;
  if (keep) mustSucceed(platform_, platform_.link(in, dataName, aside, linked), directory, dataName, "link to", aside);
  // Without a rename that replaces a file, or a link that keeps the
  // original, the data file steps aside.
  const bool stepsAside = !linked && (keep || !platform_.renamesOver());
  if (stepsAside) {
    mustSucceed(platform_, platform_.rename(in, dataName, aside), directory, dataName, "rename to", aside);
    mustSucceed(platform_, platform_.syncDirectory(in), directory, dataName, "sync its directory");
  }
  renameInto(directory, temporaryName, dataName, slotOf(entry), syncRename || stepsAside);
  if (stepsAside && !keep) mustSucceed(platform_, platform_.remove(in, aside), directory, aside, "remove");
}

ConversionRun::Job& ConversionRun::newJob(const DataFile& entry) {
  std::unique_ptr<Job>& job = jobs_[slotOf(entry)];
  job = std::make_unique<Job>(platform_);
  return *job;
}

std::size_t ConversionRun::slotOf(const DataFile& entry) {
  std::size_t slot = 0;
  while (slot + 1 < kDataFiles.size() && kDataFiles[slot].name != entry.name) ++slot;
  return slot;
}

OsHandle ConversionRun::keepForRelease(const Directory& directory, const std::string& dataName) {
  bool local = false;
  mustSucceed(platform_, platform_.isLocalFileSystem(directory.handle(), local), directory, dataName,
              "look up the file system");
  if (!local) return kNoHandle;
  OsHandle keeper = kNoHandle;
  bool writable = false;
  mustSucceed(platform_, platform_.openForReading(directory.handle(), dataName, keeper, writable), directory, dataName,
              "open");
  return keeper;
}

void ConversionRun::renameInto(const Directory& directory, const std::string& from, const std::string& dataName,
                               std::size_t slot, bool sync) {
  mustSucceed(platform_, platform_.rename(directory.handle(), from, dataName), directory, from, "rename to", dataName);
  setStopTemporary(platform_, nullptr, slot);  // what a run wrote is the data file now
  if (sync) {
    mustSucceed(platform_, platform_.syncDirectory(directory.handle()), directory, dataName, "sync its directory");
  }
}

}  // namespace b1tob2
