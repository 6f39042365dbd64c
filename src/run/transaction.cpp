// The transaction (transaction.h), in the order of its states: recovery,
// the locks, the files it creates, the commit and its renames, and the
// finishing of a commit a stop interrupted.
#include "run/transaction.h"

#include "io/paths.h"
#include "run/data_file_names.h"
#include "run/planner.h"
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

Transaction::Transaction(Platform& platform, Console& console, OpenDirectories& directories, bool keepOriginals)
    : platform_(platform),
      console_(console),
      directories_(directories),
      keepOriginals_(keepOriginals),
      stops_(platform),
      locks_(platform, console, stops_) {}

Transaction::~Transaction() = default;

const Directory& Transaction::working() { return workingDirectory(platform_, directories_); }

// -- Before anything else --

void Transaction::recover() {
  locks_.removeStaleIn(working());
  finishCommitted();
}

void Transaction::recoverBackup(const DataFile& entry) {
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

// -- The locks --

unsigned Transaction::heldLocks() {
  unsigned held = 0;
  for (std::size_t i = 0; i < directories_.count(); ++i) {
    if (locks_.holds(directories_.at(i))) held |= 1u << i;
  }
  return held;
}

void Transaction::holdLocksOf(Plan& plan, Planner& planner, Plan (Planner::*make)(unsigned)) {
  for (;;) {
    const unsigned held = heldLocks();
    const unsigned missing = plan.locks & ~held;
    if (missing == 0) break;
    // The plan is made again under them, as another run may have changed
    // what it found.
    for (std::size_t i = 0; i < directories_.count(); ++i) {
      if ((missing & (1u << i)) != 0) locks_.waitToHold(directories_.at(i));
    }
    plan = (planner.*make)(held | missing);
  }
}

// -- Converting --

Replacement& Transaction::replacement(std::size_t slot) {
  replacements_[slot] = std::make_unique<Replacement>(platform_);
  return *replacements_[slot];
}

IoError Transaction::createTemporary(std::size_t slot, const Directory& directory, std::string_view name,
                                     std::uint16_t length, RecordFile& temporary) {
  const IoError error =
      temporary.create(directory, name, length, [&] { stops_.nameCleared(slot, directory.handle(), name); });
  if (error == kOk) {
    stops_.own(slot, temporary);
  } else {
    stops_.disown(slot);  // nothing of the run's stands under the name
  }
  return error;
}

void Transaction::giveUp(std::size_t slot) {
  if (!replacements_[slot]) return;
  if (replacements_[slot]->temporary.isOpen()) {
    stops_.disown(slot);
    replacements_[slot]->temporary.discard();
  }
  replacements_[slot].reset();
}

void Transaction::refuseOverKeptOriginal(const DataFile& entry, RecordFile& data) {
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

// -- Committing --

void Transaction::putInPlace(std::size_t slot) {
  Replacement& replacement = *replacements_[slot];
  const OsHandle keeper = readyToSwap(slot, replacement);
  CommitEntry entry;
  entry.file = slot;
  entry.dataName = replacement.data.entryName();
  entry.temporaryName = replacement.temporary.entryName();
  entry.keepOriginal = keepOriginals_;
  swapIn(entry, replacement.data.directory(), true);
  release(keeper, replacement.data.directory(), entry.dataName);
  replacements_[slot].reset();  // in place: nothing left for the commit
}

CommitEntry& Transaction::add(const Directory& directory) {
  entryDirectories_[record_.count] = &directory;
  return record_.entries[record_.count++];
}

void Transaction::commit() {
  // Each replacement checked as it is added, so that a stop now still
  // leaves every data file as it was.
  std::array<OsHandle, 4> keepers;
  keepers.fill(kNoHandle);
  for (std::size_t slot = 0; slot < replacements_.size(); ++slot) {
    if (!replacements_[slot] || !replacements_[slot]->done) continue;
    const std::size_t k = record_.count;
    keepers[k] = addToCommit(slot, *replacements_[slot]);
  }
  if (record_.count == 0) return;
  unsigned directories = 0;
  for (std::size_t k = 0; k < record_.count; ++k) {
    const Directory& directory = *entryDirectories_[k];
    const FileState where = directoryState(directory, record_.entries[k]);
    record_.entries[k].directoryDevice = where.device;
    record_.entries[k].directoryFile = where.file;
    directories |= 1u << directory.index();
  }
  writeCommitRecord(directories);
  // The renames, made durable together before the record goes, durably too:
  // a power cut leaves no record of a finished conversion.
  for (std::size_t k = 0; k < record_.count; ++k) swapIn(record_.entries[k], *entryDirectories_[k], false);
  syncDirectories(directories);
  removeCommitRecord();
  for (std::size_t k = 0; k < record_.count; ++k) {
    release(keepers[k], *entryDirectories_[k], record_.entries[k].dataName);
  }
}

OsHandle Transaction::addToCommit(std::size_t slot, Replacement& replacement) {
  RecordFile& data = replacement.data;
  RecordFile& temporary = replacement.temporary;
  CommitEntry& committed = add(data.directory());
  committed.file = slot;
  committed.dataName = data.entryName();
  committed.data = data.openedState();
  committed.temporaryName = temporary.entryName();
  committed.keepOriginal = keepOriginals_;
  mustSucceed(platform_, platform_.fileStateOf(data.directory().handle(), committed.temporaryName, committed.temporary),
              temporary, "look up");
  if (keepOriginals_) refuseOverKeptOriginal(kDataFiles[slot], data);  // one put there since the plan
  return readyToSwap(slot, replacement);
}

OsHandle Transaction::readyToSwap(std::size_t slot, Replacement& replacement) {
  RecordFile& data = replacement.data;
  RecordFile& temporary = replacement.temporary;
  if (!replacement.notKept.empty()) {
    // Nothing of the run is left: the data file stays as it is.
    mustSucceed(platform_, temporary.close(), temporary, "close");
    mustSucceed(platform_, temporary.remove(), temporary, "remove");
    stops_.disown(slot);
    console_.note(ownerNote(data.name(), replacement.notKept));
    stopRun(platform_, kAccessDenied, kNoted);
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

void Transaction::writeCommitRecord(unsigned directories) {
  // The temporary files' names first (and the removal of what stood under
  // them): durable before the record that names them can be.
  syncDirectories(directories);
  const Directory& here = working();
  const std::string text = recordText(record_);
  RecordFile file(platform_);
  mustSucceed(platform_,
              createTemporary(kCommitSlot, here, kCommitRecordName, static_cast<std::uint16_t>(text.size()), file),
              here, kCommitRecordName, "create");
  IoError error = file.writeRecord({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (error == kOk) error = file.flush();  // the record handed to the host: a failure of either is the write's
  mustSucceed(platform_, error, file, "write");
  mustSucceed(platform_, file.sync(), file, "sync");
  mustSucceed(platform_, file.close(), file, "close");
  // From here on the record stands for the conversion of every file it
  // names: the next run finishes what a stop leaves.
  syncDirectories(1u);
  stops_.release();
}

void Transaction::removeCommitRecord() {
  const Directory& here = working();
  mustSucceed(platform_, platform_.remove(here.handle(), std::string(kCommitRecordName)), here, kCommitRecordName,
              "remove");
  syncDirectories(1u);
}

void Transaction::syncDirectories(unsigned directories) {
  for (std::size_t i = 0; i < directories_.count(); ++i) {
    if ((directories & (1u << i)) == 0) continue;
    const Directory& directory = directories_.at(i);
    mustSucceed(platform_, platform_.syncDirectory(directory.handle()), directory, kCommitRecordName,
                "sync its directory");
  }
}

void Transaction::swapIn(const CommitEntry& committed, const Directory& directory, bool syncRename) {
  const DataFile& entry = kDataFiles[committed.file];
  const std::string& dataName = committed.dataName;
  // Where the data file steps aside: under its backup name until the
  // converted file bears its name, or under its kept original's name for
  // good (recoverBackup() finishes what a crash between the steps left).
  const std::string aside(committed.keepOriginal ? entry.originalFileName : entry.backupFileName);
  const OsHandle in = directory.handle();
  // Where the original is kept, a second name of it, made durable by the
  // rename's directory sync: nothing copied, and nothing freed by the rename.
  bool linked = false;
  if (committed.keepOriginal) {
    mustSucceed(platform_, platform_.link(in, dataName, aside, linked), directory, dataName, "link to", aside);
  }
  // Without a rename that replaces a file, or a link that keeps the
  // original, the data file steps aside.
  const bool stepsAside = !linked && (committed.keepOriginal || !platform_.renamesOver());
  if (stepsAside) {
    mustSucceed(platform_, platform_.rename(in, dataName, aside), directory, dataName, "rename to", aside);
    mustSucceed(platform_, platform_.syncDirectory(in), directory, dataName, "sync its directory");
  }
  renameInto(directory, committed.temporaryName, dataName, committed.file, syncRename || stepsAside);
  if (stepsAside && !committed.keepOriginal)
    mustSucceed(platform_, platform_.remove(in, aside), directory, aside, "remove");
}

void Transaction::renameInto(const Directory& directory, const std::string& from, const std::string& dataName,
                             std::size_t slot, bool sync) {
  mustSucceed(platform_, platform_.rename(directory.handle(), from, dataName), directory, from, "rename to", dataName);
  stops_.disown(slot);  // what a run wrote is the data file now
  if (sync) {
    mustSucceed(platform_, platform_.syncDirectory(directory.handle()), directory, dataName, "sync its directory");
  }
}

OsHandle Transaction::keepForRelease(const Directory& directory, const std::string& dataName) {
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

void Transaction::release(OsHandle keeper, const Directory& directory, const std::string& dataName) {
  // Only once the rename is durable may the replaced file's blocks go.
  if (keeper != kNoHandle) {
    mustSucceed(platform_, platform_.closeInBackground(keeper), directory, dataName, "close");
  }
}

// -- A commit a stop interrupted --

void Transaction::finishCommitted() {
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

IoError Transaction::lookUpCommitRecord(bool& exists) {
  return platform_.lookUp(directories_.working().handle(), std::string(kCommitRecordName), exists);
}

IoError Transaction::readCommitRecord(CommitRecord& record, bool& whole) {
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

void Transaction::lookAtRecord(CommitRecord& record, bool& whole) {
  bool recorded = false;
  if (directories_.openWorking() == kOk && lookUpCommitRecord(recorded) == kOk && recorded) {
    (void)readCommitRecord(record, whole);  // one that can't be read: the plan says what stands there
  }
}

const Directory* Transaction::committedDirectory(const CommitEntry& committed) {
  const Directory* directory = &working();
  if (const std::string found = foundDataFile(platform_, working(), kDataFiles[committed.file].name); !found.empty()) {
    Located located;
    std::string refusal;
    mustSucceed(platform_, directories_.locate(found, located, refusal), working(), found, "look up");
    directory = located.directory;
  }
  const FileState where = directoryState(*directory, committed);
  return where.device == committed.directoryDevice && where.file == committed.directoryFile ? directory : nullptr;
}

FileState Transaction::directoryState(const Directory& directory, const CommitEntry& entry) {
  FileState state;
  // A failure names the data file as the working directory holds it.
  mustSucceed(platform_, platform_.fileState(directory.handle(), state), working(), kDataFiles[entry.file].name,
              "look up");
  return state;
}

Transaction::Committed Transaction::lookAtCommitted(const CommitEntry& committed) {
  const Directory* const directory = committedDirectory(committed);
  FileState data;
  bool dataThere = false;
  return directory == nullptr ? Committed::kChanged : lookIn(*directory, committed, data, dataThere);
}

Transaction::Committed Transaction::lookIn(const Directory& directory, const CommitEntry& committed, FileState& data,
                                           bool& dataThere) {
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

void Transaction::finishEntry(const CommitEntry& committed, bool putInPlace) {
  const DataFile& entry = kDataFiles[committed.file];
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
  const Committed state = lookIn(*directory, committed, data, dataThere);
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
  swapIn(committed, *directory, true);
}

}  // namespace b1tob2
