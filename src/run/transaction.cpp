// The transaction that puts a run's converted files (or --restore's
// originals) in place, and the recovery of one a stop interrupted. Its
// states, in order, and what a stop, kill or power cut in each leaves:
//
//   converting ... every temporary file written and synced (RecordFile)
//        |           a stop: every data file as it was, the temporaries
//        |           removed (the stop registry), else by the next run
//        v
//   committing ... the temporaries' directory synced, B1TOB2.CMT written,
//        |           synced, its directory synced (writeCommitRecord); the
//        |           registry lets go of every temporary file
//        v
//   committed .... the renames (a link first with --backup), then one sync
//        |           of each directory (commitAndSwap); a stop: the next
//        |           run finishes them from the record (finishCommitted)
//        v
//   in place ..... the record removed and its directory synced; the lock
//                    files go with the run's end
//
// Nothing is renamed before the record is durable, and the record goes
// only once every rename is.
#include "io/paths.h"
#include "run/conversion_run.h"
#include "run/data_file_names.h"
#include "run/runtime_stop.h"

namespace b1tob2 {
namespace {

// Whether `now` is the file the commit record saw as `then`, unchanged:
// the same file number, length and modification time (the record keeps
// the data file's device in its directory's).
bool unchangedSince(const FileState& now, const FileState& then) {
  return now.file == then.file && now.length == then.length && now.modified == then.modified;
}

}  // namespace

void ConversionRun::commit() {
  // The converted files, in the run's order: each job's, or ZAVPASS.DAT's
  // second thread's; each checked as it is added, so that a stop now still
  // leaves every data file as it was.
  struct Replaced {
    const RecordFile* data;
    OsHandle keeper;
  };
  std::array<Replaced, 4> replaced{};
  std::size_t count = 0;
  Transaction transaction;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (jobs_[i] && jobs_[i]->durable) {
      Job& job = *jobs_[i];
      replaced[count++] = {&job.data, addToCommit(transaction, table_[i], job.data, job.temporary, job.notKept)};
    }
#if B1TOB2_PASS_AHEAD
    if (i == 3 && passAhead_ && passAhead_->durable) {
      PassAhead& ahead = *passAhead_;
      replaced[count++] = {&ahead.data,
                           addToCommit(transaction, table_[i], ahead.data, ahead.temporary, ahead.notKept)};
    }
#endif
  }
  commitAndSwap(transaction);
  for (std::size_t k = 0; k < count; ++k) release(replaced[k].keeper, *replaced[k].data);
}

OsHandle ConversionRun::addToCommit(Transaction& transaction, const FileConversion& entry, RecordFile& data,
                                    RecordFile& temporary, const std::string& notKept) {
  CommitEntry& committed = transaction.add(data.directory());
  committed.file = slotOf(entry);
  committed.dataName = data.entryName();
  committed.data = data.openedState();
  committed.temporaryName = temporary.entryName();
  committed.keepOriginal = keepOriginals_;
  mustSucceed(platform_, platform_.fileStateOf(data.directory().handle(), committed.temporaryName, committed.temporary),
              temporary, "look up");
  if (keepOriginals_) refuseOverKeptOriginal(entry, data);  // one put there since the plan
  return readyToSwap(entry, data, temporary, notKept);
}

void ConversionRun::commitAndSwap(Transaction& transaction) {
  CommitRecord& record = transaction.record;
  if (record.count == 0) return;
  unsigned directories = 0;
  for (std::size_t k = 0; k < record.count; ++k) {
    const Directory& directory = *transaction.directories[k];
    const FileState where = directoryState(directory, record.entries[k]);
    record.entries[k].directoryDevice = where.device;
    record.entries[k].directoryFile = where.file;
    directories |= 1u << directory.index();
  }
  writeCommitRecord(record, directories);
  // The renames, made durable together before the record goes, durably too:
  // a power cut leaves no record of a finished conversion.
  for (std::size_t k = 0; k < record.count; ++k) {
    const CommitEntry& entry = record.entries[k];
    swapIn(table_[entry.file], *transaction.directories[k], entry.temporaryName, entry.dataName, entry.keepOriginal,
           false);
  }
  syncDirectories(directories);
  removeCommitRecord();
}

void ConversionRun::writeCommitRecord(const CommitRecord& record, unsigned directories) {
  // The temporary files' names first (and the removal of what stood under
  // them): durable before the record that names them can be.
  syncDirectories(directories);
  const Directory& here = working();
  const std::string text = recordText(record);
  RecordFile file(platform_);
  mustSucceed(platform_,
              file.create(here, kCommitRecordName, static_cast<std::uint16_t>(text.size()),
                          [&] { setInterruptTemporary(platform_, here.handle(), kCommitRecordName, kCommitSlot); }),
              here, kCommitRecordName, "create");
  setStopTemporary(platform_, &file, kCommitSlot);
  IoError error = file.writeRecord({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (error == kOk) error = file.flush();  // the record handed to the host: a failure of either is the write's
  mustSucceed(platform_, error, file, "write");
  mustSucceed(platform_, file.sync(), file, "sync");
  mustSucceed(platform_, file.close(), file, "close");
  // From here on the record stands for the conversion of every file it
  // names: the next run finishes what a stop leaves.
  syncDirectories(1u);
  releaseStopTemporaries(platform_);
}

void ConversionRun::removeCommitRecord() {
  const Directory& here = working();
  mustSucceed(platform_, platform_.remove(here.handle(), std::string(kCommitRecordName)), here, kCommitRecordName,
              "remove");
  syncDirectories(1u);
}

IoError ConversionRun::lookUpCommitRecord(bool& exists) {
  return platform_.lookUp(directories_.working().handle(), std::string(kCommitRecordName), exists);
}

void ConversionRun::syncDirectories(unsigned directories) {
  for (std::size_t i = 0; i < directories_.count(); ++i) {
    if ((directories & (1u << i)) == 0) continue;
    const Directory& directory = directories_.at(i);
    mustSucceed(platform_, platform_.syncDirectory(directory.handle()), directory, kCommitRecordName,
                "sync its directory");
  }
}

IoError ConversionRun::readCommitRecord(CommitRecord& record, bool& whole) {
  constexpr std::uint16_t kLongest = 4096;  // four entries, each well below a kilobyte
  RecordFile file(platform_);
  bool writable = false;
  IoError error = file.openForReading(working(), kCommitRecordName, kLongest, writable);
  if (error != kOk) return error;
  std::string text(kLongest, '\0');
  error = file.readRecord({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  std::uint64_t length = 0;
  if (error == kShortRead) error = file.length(length);
  if (error != kOk) return error;
  text.resize(static_cast<std::size_t>(length));
  whole = parseRecord(text, record);
  return file.close();
}

void ConversionRun::finishCommitted() {
  const Directory& here = working();
  bool exists = false;
  mustSucceed(platform_, lookUpCommitRecord(exists), here, kCommitRecordName, "look up");
  if (!exists) return;
  // Another run may be finishing it right now.
  locks_.waitToHold(here);
  CommitRecord record;
  bool whole = false;
  const IoError error = readCommitRecord(record, whole);
  if (error == kFileNotFound) return;
  mustSucceed(platform_, error, here, kCommitRecordName, "read");
  if (whole) {
    console_.note(filled("%1: putting in place what a stopped run converted and committed", {kCommitRecordName}));
    // Each entry checked before any is put in place: a change found stops
    // the run with the directory as the stop left it.
    for (const bool putInPlace : {false, true}) {
      for (std::size_t i = 0; i < record.count; ++i) finishEntry(record.entries[i], putInPlace);
    }
  }
  removeCommitRecord();
}

const Directory* ConversionRun::committedDirectory(const CommitEntry& committed) {
  const FileConversion& entry = table_[committed.file];
  const Directory* directory = &working();
  if (const std::string found = foundDataFile(platform_, working(), entry.name); !found.empty()) {
    Located located;
    std::string refusal;
    mustSucceed(platform_, directories_.locate(found, located, refusal), working(), found, "look up");
    directory = located.directory;
  }
  const FileState where = directoryState(*directory, committed);
  return where.device == committed.directoryDevice && where.file == committed.directoryFile ? directory : nullptr;
}

FileState ConversionRun::directoryState(const Directory& directory, const CommitEntry& entry) {
  FileState state;
  // A failure names the data file as the working directory holds it.
  mustSucceed(platform_, platform_.fileState(directory.handle(), state), working(), table_[entry.file].name, "look up");
  return state;
}

ConversionRun::Committed ConversionRun::lookAtCommitted(const Directory& directory, const CommitEntry& committed,
                                                        FileState& data, bool& dataThere) {
  const OsHandle in = directory.handle();
  FileState temporary;
  IoError error = platform_.fileStateOf(in, committed.temporaryName, temporary);
  if (error == kFileNotFound) return Committed::kInPlace;  // a backup left beside it goes at the file's turn
  mustSucceed(platform_, error, directory, committed.temporaryName, "look up");
  error = platform_.fileStateOf(in, committed.dataName, data);
  if (error != kFileNotFound) mustSucceed(platform_, error, directory, committed.dataName, "look up");
  dataThere = error == kOk;
  const bool changed = temporary.device != committed.temporary.device ||
                       !unchangedSince(temporary, committed.temporary) ||
                       (dataThere && !unchangedSince(data, committed.data));
  return changed ? Committed::kChanged : Committed::kReady;
}

void ConversionRun::finishEntry(const CommitEntry& committed, bool putInPlace) {
  const FileConversion& entry = table_[committed.file];
  // Where the data file's links lead now must be where they led then.
  const Directory* directory = committedDirectory(committed);
  if (directory == nullptr) {
    console_.note(
        filled("%1 names %2 in another directory than the one it leads to now; put the links back, or "
               "finish the conversion by hand",
               {kCommitRecordName, entry.name}));
    stopRun(platform_, kDataFileChanged, kNoted);
  }
  locks_.waitToHold(*directory);
  FileState data;
  bool dataThere = false;
  const Committed state = lookAtCommitted(*directory, committed, data, dataThere);
  if (state == Committed::kChanged) {
    console_.note(
        filled("%1: %2 or %3 was changed since a stopped run committed its conversion; nothing was put in "
               "place",
               {kCommitRecordName, directory->pathOf(committed.temporaryName), directory->pathOf(committed.dataName)}));
    stopRun(platform_, kDataFileChanged, kNoted);
  }
  if (!putInPlace || state == Committed::kInPlace) return;
  FileState kept;
  if (!dataThere ||  // stopped between the two renames of a step aside
      (committed.keepOriginal &&
       platform_.fileStateOf(directory->handle(), std::string(entry.originalFileName), kept) == kOk &&
       kept.sameFile(data))) {                                                            // linked before the stop
    renameInto(*directory, committed.temporaryName, committed.dataName, committed.file);  // its stop slot
    return;
  }
  swapIn(entry, *directory, committed.temporaryName, committed.dataName, committed.keepOriginal, true);
}

}  // namespace b1tob2
