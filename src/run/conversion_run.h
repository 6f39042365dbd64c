#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "io/directory.h"
#include "io/platform.h"
#include "io/record_file.h"
#include "run/commit_record.h"
#include "run/console.h"
#include "run/data_files.h"
#include "run/directory_locks.h"
#include "run/plan.h"
#include "run/planner.h"

#if B1TOB2_PASS_AHEAD
#include <stop_token>
#include <thread>
#endif

namespace b1tob2 {

// The record buffers of the whole run, each data file's Beta 1 buffer and
// then its Beta 2 buffer, in the run's order: zero at its start and never
// cleared again, so bytes applyFieldMoves does not write (behind a text's
// length) keep what earlier records of the same file left there.
struct RecordBuffers {
  static constexpr std::size_t kLength = [] {
    std::size_t length = 0;
    for (const DataFile& file : kDataFiles) length += file.beta1.length + file.beta2.length;
    return length;
  }();
  std::array<std::uint8_t, kLength> bytes{};
};

// How the steps of a conversion meet a failure of the host: on the main
// thread the run stops at once (RuntimeStop); on a thread that may not end
// the run, the first failure is kept, to be raised at the file's turn, and
// the steps end.
class StepFailures {
 public:
  // Stops the run at the first failure.
  explicit StepFailures(Platform& platform) : platform_(platform) {}
#if B1TOB2_PASS_AHEAD
  // Keeps the first failure in `kept`; halted() once `stop` asks for it.
  StepFailures(Platform& platform, KeptStop& kept, std::stop_token stop)
      : platform_(platform), kept_(&kept), stop_(std::move(stop)) {}
#endif

  // Whether `error` of `operation` on `file`, naming `other` besides where
  // given (mustSucceed's parts), is kOk; else stops the run, or keeps the
  // failure (the first one only) and gives false.
  bool succeeded(IoError error, const RecordFile& file, const char* operation,
                 std::source_location location = std::source_location::current()) {
    return succeeded(error, file, operation, {}, location);
  }
  bool succeeded(IoError error, const RecordFile& file, const char* operation, std::string_view other,
                 std::source_location location = std::source_location::current()) {
#if B1TOB2_PASS_AHEAD
    if (error != kOk && kept_ != nullptr) {
      return keep(error, {file.entryName(), operation, other, &file.directory()}, location);
    }
#endif
    mustSucceed(platform_, error, file, operation, other, location);
    return true;
  }
  // Whether the steps are to end now: a failure was kept, or the run is
  // stopping elsewhere.
  bool halted() const {
#if B1TOB2_PASS_AHEAD
    return (kept_ != nullptr && kept_->error != kOk) || stop_.stop_requested();
#else
    return false;
#endif
  }

 private:
#if B1TOB2_PASS_AHEAD
  // Keeps the failure `error`, unless one is kept already; gives false.
  bool keep(IoError error, const Subject& subject, const std::source_location& location);
#endif

  Platform& platform_;
#if B1TOB2_PASS_AHEAD
  KeptStop* kept_ = nullptr;
  std::stop_token stop_;
#endif
};

// The tool's whole control flow: prints the title, converts the four data
// files of the working directory in their fixed order, and returns exit
// status 0. A failed must-succeed operation ends the process instead.
// With `keepOriginals` (--backup) each data file it converts keeps its
// Beta 1 original beside it under its original's name (BASE.B1).
class ConversionRun {
 public:
  explicit ConversionRun(Platform& platform, bool keepOriginals = false);
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  int run();
  // Makes run() convert every data file at its own turn, none on a second
  // thread: the reference a concurrent run must match in all it leaves.
  void convertInTurn() { inTurn_ = true; }
  // Makes check() foresee --restore rather than a conversion.
  void checkRestore() { restoring_ = true; }
  // Prints the plan a run would carry out now, one line per data file in
  // the run's order, then a summary; opens nothing for writing and creates
  // nothing. Returns 0 when a run would succeed, else the status a run
  // would end with.
  int check();
  // The plan of this run, over its data files and its directories.
  Planner& planner() { return planner_; }
  // Puts each data file's kept original (BASE.B1, beside the data file or
  // its link's target) back under the data file's name, in one rename,
  // under the directory's lock; prints one line per file it restores, or
  // one that says there is nothing to restore. Where any original must be
  // refused (a note says why), restores none and returns 1; else 0.
  int restore();

 private:
  struct Job;

  // -- Carrying out the plan (conversion_run.cpp) --
  // Makes plan_ the plan of the conversion, under the locks it asks for
  // where the run goes on (or waits for another run first), and stops the
  // run at the stop it foresees.
  void planConversion();
  // Takes the locks `plan` asks for that this run doesn't hold yet, and
  // makes `plan` anew with `make` while it holds them, until it asks for no
  // other.
  void holdLocksOf(Plan& plan, Plan (Planner::*make)(unsigned));
  // Makes `plan` anew with `make`, for a run that holds the locks `held`.
  void makePlan(Plan& plan, Plan (Planner::*make)(unsigned), unsigned held);
  // The locks this run holds (Plan::locks bits): the plan of a run counts
  // them as its own.
  unsigned heldLocks();

  // Carries out the plan `planned` of `entry` at the file's turn: puts
  // right what a stopped replacement left, then converts the data file the
  // plan found (through the temporary file, which then replaces it in the
  // commit), or says why the plan leaves it as it is. A file changed since
  // the plan stops the run.
  void convertAtItsTurn(const FileConversion& entry, const FilePlan& planned);
  // Whether the failed `read` of the data file met its end: a part shorter
  // than a record. A short read before the end the file had at open is a
  // failure for `failures`: the file was cut meanwhile.
  static bool readHitEnd(RecordFile& data, IoError read, StepFailures& failures);
  // Converts every record of `data` from its position on into `temporary`,
  // through the entry's buffers and moves; `trailing` becomes whether a
  // part shorter than a record ended the file (not carried over). False
  // when `failures` kept a failure or halted the steps.
  static bool convertRecords(const FileConversion& entry, RecordFile& data, RecordFile& temporary, bool& trailing,
                             StepFailures& failures);

  // -- Where the files are (replacement.cpp) --
  // The working directory, opened once, on first use (must succeed).
  const Directory& working();

  // -- The replacement protocol, in the order of its steps (replacement.cpp) --
  // Opens the data file of `entry` for reading and writing where the plan
  // `planned` found it; on failure reports it as not found when the entry
  // asks for that (with a note on a file there but not open to the run),
  // or stops the run, and returns false.
  bool openAsPlanned(const FileConversion& entry, const FilePlan& planned, RecordFile& data);
  // Reports a data file that could not be opened: as not found, or, for a
  // failure that says nothing about the file, as a run-time error.
  // `name` is the file as the run tried to open it.
  void reportNotOpened(const FileConversion& entry, const std::string& name, IoError error);
  // Says that the data file the plan `planned` found, there but not open
  // to the run, stays in the Beta 1 layout: read-only, or with the host's
  // reason.
  void noteLeftAsItIs(const FilePlan& planned);
  // Puts right what a stop between the steps of a replacement by way of the
  // backup name left: a backup with no data file is renamed back, a backup
  // beside a data file (already replaced) is deleted. Every build does it,
  // so data carried over from a DOS machine is put right too.
  void recoverBackup(const FileConversion& entry);
  // Removes what the plan `planned` found left over under the temporary
  // name of `entry`, where nothing is converted.
  void removeLeftOver(const FileConversion& entry, const FilePlan& planned);
  // Stops the run before the replacement of `data`, with a note that names
  // the owner it can't keep.
  [[noreturn]] void refuseToReplace(const RecordFile& data, const std::string& owner);
  // Creates the entry's temporary file beside the data file `data` (opened
  // where the run's plan found it), new and private, removing what stood
  // under its name (must succeed; only under the directory's lock).
  void createTemporaryFile(const FileConversion& entry, RecordFile& data, RecordFile& temporary);
  // With --backup, before the run creates anything for the open data file
  // (under its directory's lock): stops the run, exit status 1, where a
  // kept original of an earlier run stands beside it, which is never
  // overwritten; removes one that is the data file itself, the second name
  // a run stopped just before its rename left. Only for a data file the
  // run converts: one the plan found with a whole Beta 1 record.
  void refuseOverKeptOriginal(const FileConversion& entry, RecordFile& data);
  // Makes the temporary file of `job`, the conversion of `entry`, durable
  // with the data file's permissions, owner and group, checks that its name
  // still stands for it and that nothing changed the data file since its
  // open, and renames the temporary file over the data file (must
  // succeed). No handle of the data file is open at the rename, but on a
  // local file system a read-only one that is closed in the background
  // afterwards: freeing the replaced file's blocks then overlaps the rest
  // of the run.
  void replaceDataFile(const FileConversion& entry, Job& job);
  // The first steps of replaceDataFile: every record handed to the host,
  // the data file's attributes given to the temporary file, and both made
  // durable. False when `failures` kept a failure, or when the owner of
  // `data` can't be kept: `notKept` then names it.
  static bool makeDurable(RecordFile& data, RecordFile& temporary, std::string& notKept, StepFailures& failures);
  // The rest of replaceDataFile, after makeDurable (now, or at the commit):
  // readyToSwap, then swapIn.
  void putInPlace(const FileConversion& entry, RecordFile& data, RecordFile& temporary, const std::string& notKept);
  // Where makeDurable found that the owner `notKept` can't be kept, removes
  // the temporary file and stops the run before the replacement, as
  // refuseToReplace; else checks that the temporary file is still the
  // run's own and the data file unchanged since its open, and closes both.
  // Returns the handle of the data file keepForRelease gives, if any.
  OsHandle readyToSwap(const FileConversion& entry, RecordFile& data, RecordFile& temporary,
                       const std::string& notKept);
  // Puts the temporary file `temporaryName` of `directory` in the place of
  // the data file `dataName` there: with `keep` the original keeps its
  // kept name (a link, or a step aside); where a rename replaces a file in
  // one step, that; else the data file steps aside first, under its backup
  // name, removed once the temporary file took its place, the directory
  // synced after each rename. `syncRename`: the directory is synced after
  // the rename of one that needs no step aside, else the caller syncs it.
  void swapIn(const FileConversion& entry, const Directory& directory, const std::string& temporaryName,
              const std::string& dataName, bool keep, bool syncRename);
  // Releases `keeper` (kNoHandle: none), the replaced data file `data`, in
  // the background, once its replacement is durable.
  void release(OsHandle keeper, const RecordFile& data);

  // -- The transaction (transaction.cpp; the jobs in replacement.cpp) --
  // One data file's conversion under way: its files, kept open from the
  // conversion until the commit puts the converted file in place.
  struct Job {
    explicit Job(Platform& platform) : data(platform), temporary(platform) {}
    RecordFile data;
    RecordFile temporary;
    std::string notKept;   // the owner makeDurable could not keep
    bool durable = false;  // converted and durable, waiting for the commit
    OsHandle keeper = kNoHandle;
  };
  // A new job for the data file `entry`.
  Job& newJob(const DataFile& entry);
  // The place of `entry` in the run's order: its stop slot and job.
  static std::size_t slotOf(const DataFile& entry);
  // Puts every converted file in place as one transaction: each checked,
  // then a commit record made durable that names them all, then the
  // renames, then the record removed. A stop before the record is durable
  // leaves every data file as it was; after it, the next run finishes
  // the renames from the record (finishCommitted).
  void commit();
  // What one commit puts in place: the record, and the open directory of
  // each of its entries.
  struct Transaction {
    CommitRecord record;
    std::array<const Directory*, 4> directories{};
    // A new entry of the record, in `directory`.
    CommitEntry& add(const Directory& directory) {
      directories[record.count] = &directory;
      return record.entries[record.count++];
    }
  };
  // Adds the converted `temporary` file of `entry` to `transaction`, to
  // replace `data`, once it is checked to be ready (readyToSwap); returns
  // the handle of `data` to release after the commit.
  OsHandle addToCommit(Transaction& transaction, const FileConversion& entry, RecordFile& data, RecordFile& temporary,
                       const std::string& notKept);
  // Commits `transaction` (nothing where it is empty): the directories'
  // identities noted, the record durable, the renames, synced together,
  // then the record removed, durably.
  void commitAndSwap(Transaction& transaction);
  // Writes `record` as the commit record of the working directory and
  // makes it and the entries of the temporary files durable.
  void writeCommitRecord(const CommitRecord& record, unsigned directories);
  // Removes the commit record of the working directory, durably (must
  // succeed).
  void removeCommitRecord();
  // Whether the working directory (open) holds a commit record, into
  // `exists`.
  IoError lookUpCommitRecord(bool& exists);
  // Syncs each of the run's directories in `directories` (one bit per
  // Directory::index).
  void syncDirectories(unsigned directories);
  // Before anything else, under the lock of the working directory: puts in
  // place what the commit record of a stopped run names, each temporary
  // file checked to be the one recorded, then removes the record. A record
  // that is not whole committed nothing and just goes.
  void finishCommitted();
  // Reads the commit record of the working directory into `record`: kOk,
  // kFileNotFound where there is none; `whole` whether it is one.
  IoError readCommitRecord(CommitRecord& record, bool& whole);
  // The open directory the data file of the commit record's `entry` is in
  // now, through its links; nullptr where that is another directory than
  // the one recorded.
  const Directory* committedDirectory(const CommitEntry& entry);
  // What the host says of `directory`, the one the data file of the
  // commit record's `entry` is in (must succeed).
  FileState directoryState(const Directory& directory, const CommitEntry& entry);
  // What stands in `directory` for the commit record's `entry`: its
  // temporary file renamed already, or there as recorded beside the data
  // file (`data`, where `dataThere`), or changed since.
  enum class Committed : std::uint8_t { kInPlace, kReady, kChanged };
  Committed lookAtCommitted(const Directory& directory, const CommitEntry& entry, FileState& data, bool& dataThere);
  // The check of the whole commit record `record` (check()): one line per
  // entry, what stands for it now, and a summary; returns the status a run
  // would end with.
  int checkCommitted(const CommitRecord& record);
  // Checks that what the replacement `entry` of a commit record names is
  // still as recorded (else stops the run), and with `putInPlace` finishes
  // it.
  void finishEntry(const CommitEntry& entry, bool putInPlace);

  // On a local file system, a read-only handle of the data file `dataName`
  // of `directory` for closeInBackground after its replacement; elsewhere
  // kNoHandle.
  OsHandle keepForRelease(const Directory& directory, const std::string& dataName);
  // Renames `from` (the temporary file, a kept original) over the data
  // file `dataName`, both in `directory`, or to it where none stands, and
  // syncs the directory (unless not `sync`); from the rename on, no stop
  // removes the temporary file of stop slot `slot` (must succeed).
  void renameInto(const Directory& directory, const std::string& from, const std::string& dataName, std::size_t slot,
                  bool sync = true);
  // Whether the data file is replaced by one rename: no original is kept,
  // and the host's rename replaces a file.
  bool overInOneStep() { return !keepOriginals_ && platform_.renamesOver(); }

  // -- --restore (restore_run.cpp) --
  // Prints that the kept original of `entry`, as the restore plan
  // `planned` found it under the lock, is restored, and adds its rename to
  // `transaction`; a second name of the data file itself goes at once. A
  // file put under the original's name since stops the run.
  void restoreFile(const FileConversion& entry, const FilePlan& planned, Transaction& transaction);
#if B1TOB2_PASS_AHEAD
  // -- ZAVPASS.DAT on a second thread (pass_ahead.cpp) --
  // Its conversion under way: its files, buffers and thread.
  struct PassAhead;
  // Where nothing but a plain conversion awaits ZAVPASS.DAT at its turn,
  // and the run puts all its files in place at once (so the disk has room
  // for every converted file), prepares it silently under the lock of the
  // working directory (opened, its temporary file created) and converts it
  // on a second thread until durable; otherwise, or on any failure, leaves
  // it all to its turn.
  void startPassAhead();
  // At ZAVPASS.DAT's turn: waits for the second thread, prints what the
  // conversion printed, raises its failure as the run would have met it,
  // or leaves the converted file to the commit. False when no conversion
  // was started ahead.
  bool finishPassAhead(const FileConversion& entry);
#endif

  Platform& platform_;
  bool keepOriginals_;
  bool inTurn_ = false;
  bool restoring_ = false;
  bool oneAtATime_ = false;  // each converted file put in place at its turn: the disk holds no more
  Plan plan_;                // what the run carries out, made under its locks
  std::array<std::unique_ptr<Job>, 4> jobs_;
  Console console_;
  OpenDirectories directories_;  // before the locks, which release through them
  DirectoryLocks locks_;
  RecordBuffers buffers_;
  std::array<FileConversion, 4> table_;
  Planner planner_;  // over table_ and directories_
#if B1TOB2_PASS_AHEAD
  std::unique_ptr<PassAhead> passAhead_;
#endif
};

#if B1TOB2_PASS_AHEAD
// ZAVPASS.DAT's conversion on a second thread: its data file and temporary
// file, record buffers of its own, and what the conversion met. The thread
// only converts and makes the temporary file durable; whatever prints or
// decides is the main thread's, at the file's turn.
struct ConversionRun::PassAhead final : StopWorker {
  explicit PassAhead(Platform& platform) : data(platform), temporary(platform) {}

  void halt() noexcept override {
    worker.request_stop();
    if (worker.joinable()) worker.join();
  }

  RecordFile data;
  RecordFile temporary;
  std::array<std::uint8_t, kPassRecordBeta1.length> beta1{};
  std::array<std::uint8_t, kPassRecordBeta2.length> beta2{};
  FileConversion entry{kDataFiles[3], beta1, beta2};  // ZAVPASS.DAT with these buffers
  KeptStop kept;                                      // the conversion's first failure
  std::string notKept;                                // the owner makeDurable could not keep
  bool trailing = false;
  bool durable = false;  // converted and durable, ready for the rename
  std::jthread worker;   // last: it ends before anything it uses goes
};
#endif

}  // namespace b1tob2
