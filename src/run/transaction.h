#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/directory.h"
#include "io/platform.h"
#include "io/record_file.h"
#include "run/commit_record.h"
#include "run/console.h"
#include "run/data_files.h"
#include "run/directory_locks.h"
#include "run/plan.h"
#include "run/stop_registry.h"

namespace b1tob2 {

class Planner;

// One data file's replacement under way: the data file, opened where the
// plan found it, and its converted file under the temporary name, both
// kept open from the conversion until the commit puts the converted file
// in place.
struct Replacement {
  explicit Replacement(Platform& platform) : data(platform), temporary(platform) {}
  RecordFile data;
  RecordFile temporary;
  std::string notKept;  // the data file's owner, which the converted file can't be given
  bool done = false;    // converted and durable, or refused for its owner: up to the commit
};

// The application of a plan: every change a run or --restore makes to the
// directory, and every file it creates for that (the temporary files, the
// commit record, the lock files), which its stop registry clears on a stop
// or a signal. Its states, in order, and what a stop, kill or power cut in
// each leaves:
//
//   recover ...... what the commit record of a stopped run names is put in
//        |           place (recover), the locks the plan asks for taken
//        v           (holdLocksOf)
//   converting ... each temporary file created (createTemporary), written
//        |           and synced by the run: a stop removes them all (the
//        |           registry), else the next run does; no data file changed
//        v
//   committing ... each replacement checked (the run's own temporary file,
//        |           the data file unchanged), the temporaries' directories
//        |           synced, B1TOB2.CMT written and synced, its directory
//        |           synced; the registry lets go of every temporary file
//        v
//   committed .... the renames (a link first with --backup, a step aside
//        |           where no rename replaces a file), then one sync of each
//        |           directory; a stop: the next run finishes them from the
//        v           record before anything else
//   in place ..... the record removed, durably; the lock files go (end)
//
// Nothing is renamed before the record is durable, and the record goes
// only once every rename is. Where the disk holds one converted file at a
// time only, each replacement is put in place alone at its turn instead
// (putInPlace). Every failure of the host stops the run (must succeed).
class Transaction {
 public:
  // For the run's `directories`; `keepOriginals`: each data file replaced
  // keeps its original as BASE.B1 (--backup).
  Transaction(Platform& platform, Console& console, OpenDirectories& directories, bool keepOriginals);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // -- Before anything else --
  // Removes a lock file a killed run of this machine left in the working
  // directory (even where nothing is left to convert, so that it can't
  // stop a run of another machine later), then puts in place what the
  // commit record of a stopped run names, each temporary file checked to be
  // the one recorded, and removes the record; one that is not whole
  // committed nothing and just goes.
  void recover();
  // Puts right what a stop between the steps of a replacement by way of
  // the backup name left: a backup with no data file is renamed back, a
  // backup beside a data file (already replaced) is deleted. Every build
  // does it, so data carried over from a DOS machine is put right too.
  void recoverBackup(const DataFile& entry);

  // -- The locks --
  // The locks this run holds (Plan::locks bits): a plan counts them as its
  // own.
  unsigned heldLocks();
  // Takes the locks `plan` asks for that this run doesn't hold yet, in the
  // order of the run's directories, and makes `plan` anew with `make` of
  // `planner` while it holds them, until it asks for no other.
  void holdLocksOf(Plan& plan, Planner& planner, Plan (Planner::*make)(unsigned));
  // Lets go of every lock: the run's end.
  void end() { locks_.releaseAll(); }

  // -- Converting --
  // A new replacement of the data file `slot` (its place in the run's
  // order).
  Replacement& replacement(std::size_t slot);
  // Creates `temporary`, the temporary file of the data file `slot`, as
  // `name` of `directory` with records of `length` bytes, new and private,
  // removing what stood under its name: from the moment the name is clear
  // a signal removes what stands under it, from the create on any stop
  // does.
  IoError createTemporary(std::size_t slot, const Directory& directory, std::string_view name, std::uint16_t length,
                          RecordFile& temporary);
  // Gives up the replacement of `slot`: its temporary file, where it is
  // created and open, closed and removed, its data file closed.
  void giveUp(std::size_t slot);
  // With --backup, before the run creates anything for the open data file
  // `data` of `entry` and again at the commit: stops the run, exit status
  // 1, where a kept original of an earlier run stands beside it, which is
  // never overwritten; removes one that is the data file itself, the
  // second name a run stopped just before its rename left.
  void refuseOverKeptOriginal(const DataFile& entry, RecordFile& data);
  // What every stop and signal clears.
  StopRegistry& stops() { return stops_; }

  // -- Committing --
  // Puts the converted file of the replacement `slot` in place now, alone:
  // for a disk that holds one converted file at a time only.
  void putInPlace(std::size_t slot);
  // A new entry of the commit, for a replacement in `directory` that is not
  // a conversion (--restore's original, as `temporaryName`).
  CommitEntry& add(const Directory& directory);
  // Puts every replacement that is done, and every entry added, in place
  // as one transaction (see the class); nothing where there is none.
  void commit();

  // -- What the check looks at --
  // Reads the commit record of the working directory (open) into `record`,
  // if there is one: `whole` whether it is one.
  void lookAtRecord(CommitRecord& record, bool& whole);
  // What stands for the commit record's `entry` now: its temporary file
  // renamed already, or there as recorded beside the data file, or changed
  // since (or its directory is another than the one recorded).
  enum class Committed : std::uint8_t { kInPlace, kReady, kChanged };
  Committed lookAtCommitted(const CommitEntry& entry);

 private:
  // The working directory, opened once, on first use (must succeed).
  const Directory& working();
  // The steps of recover(): finishes what the record names, if any.
  void finishCommitted();
  // Where the owner `notKept` can't be kept, removes the temporary file and
  // stops the run; else checks that the temporary file is still the run's
  // own and the data file unchanged since its open, and closes both.
  // Returns the handle of the data file keepForRelease gives, if any.
  OsHandle readyToSwap(std::size_t slot, Replacement& replacement);
  // Adds the replacement `slot`, checked to be ready (readyToSwap), to the
  // commit; returns the handle of its data file to release after it.
  OsHandle addToCommit(std::size_t slot, Replacement& replacement);
  // Writes the commit record and makes it and the entries of the temporary
  // files (in `directories`, one bit per Directory::index) durable.
  void writeCommitRecord(unsigned directories);
  // Removes the commit record of the working directory, durably.
  void removeCommitRecord();
  // Whether the working directory (open) holds a commit record, into
  // `exists`.
  IoError lookUpCommitRecord(bool& exists);
  // Reads the commit record of the working directory into `record`: kOk,
  // kFileNotFound where there is none; `whole` whether it is one.
  IoError readCommitRecord(CommitRecord& record, bool& whole);
  // Syncs each of the run's directories in `directories` (one bit per
  // Directory::index).
  void syncDirectories(unsigned directories);
  // The open directory the data file of the commit record's `entry` is in
  // now, through its links; nullptr where that is another directory than
  // the one recorded.
  const Directory* committedDirectory(const CommitEntry& entry);
  // What the host says of `directory`, the one the data file of the
  // commit record's `entry` is in (must succeed).
  FileState directoryState(const Directory& directory, const CommitEntry& entry);
  // lookAtCommitted in `directory`; `data` and `dataThere` the data file
  // found, if any.
  Committed lookIn(const Directory& directory, const CommitEntry& entry, FileState& data, bool& dataThere);
  // Checks that what the replacement `entry` of a commit record names is
  // still as recorded (else stops the run), and with `putInPlace` finishes
  // it.
  void finishEntry(const CommitEntry& entry, bool putInPlace);
  // Puts the file `temporaryName` of `directory` in the place of the data
  // file `dataName` of `entry` there: with `keep` the original keeps its
  // kept name (a link, or a step aside); where a rename replaces a file in
  // one step, that; else the data file steps aside first, under its backup
  // name, removed once the temporary file took its place, the directory
  // synced after each rename. `syncRename`: the directory is synced after
  // the rename of one that needs no step aside, else the caller syncs it.
  void swapIn(const CommitEntry& entry, const Directory& directory, bool syncRename);
  // Renames `from` (the temporary file, a kept original) over the data
  // file `dataName`, both in `directory`, or to it where none stands, and
  // syncs the directory (unless not `sync`); from the rename on, no stop
  // removes the temporary file of `slot`.
  void renameInto(const Directory& directory, const std::string& from, const std::string& dataName, std::size_t slot,
                  bool sync = true);
  // On a local file system, a read-only handle of the data file `dataName`
  // of `directory` for closeInBackground after its replacement; elsewhere
  // kNoHandle.
  OsHandle keepForRelease(const Directory& directory, const std::string& dataName);
  // Releases `keeper` (kNoHandle: none), the replaced data file `dataName`
  // of `directory`, in the background, once its replacement is durable.
  void release(OsHandle keeper, const Directory& directory, const std::string& dataName);
  // Whether a data file is replaced by one rename: no original is kept,
  // and the host's rename replaces a file.
  bool overInOneStep() { return !keepOriginals_ && platform_.renamesOver(); }

  Platform& platform_;
  Console& console_;
  OpenDirectories& directories_;
  bool keepOriginals_;
  StopRegistry stops_;    // before the locks, which hand their files to it
  DirectoryLocks locks_;  // after the directories, which they release through
  std::array<std::unique_ptr<Replacement>, 4> replacements_;
  // The commit as it is made: its record, and the open directory of each entry.
  CommitRecord record_;
  std::array<const Directory*, 4> entryDirectories_{};
};

}  // namespace b1tob2
