#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/platform.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2::test {

// A regular file as a disk holds it.
struct DiskFile {
  Bytes bytes;
  unsigned mode = 0644;  // permission bits
  // 0 for a file of one name; the files of one disk state with the same
  // other number are one file under several names (hard links).
  std::size_t linked = 0;
  // Which file it is on the disk and when it was last written, kept across
  // a power cut as a real disk keeps them (0: a file new to the disk). Not
  // compared: two disks hold the same files whatever their numbers.
  std::uint64_t number = 0;
  std::int64_t modified = 0;

  bool operator==(const DiskFile& other) const {
    return bytes == other.bytes && mode == other.mode && linked == other.linked;
  }
};

// A flat directory as a disk holds it: its files by name.
using DiskState = std::map<std::string, DiskFile>;

// The whole Platform seam over one in-memory flat directory, the working
// directory ".", which tells apart what the disk holds and what is only in
// the cache, as a file system does:
//  - a write changes the cache; sync of a file makes its data and
//    attributes durable;
//  - a create, rename or remove changes the cache and becomes durable with
//    syncDirectory, or reaches the disk earlier on its own, as journalled
//    file systems commit on their own time: crashStates has both.
// Besides that it keeps the seam's contracts: exclusive create, file
// states with identity, length and times, lock files, attribute copies, a
// captured console and an exitProcess that throws ProcessExit. There are
// hard links (a second name of a file, a create of that name as the disk
// sees it) unless refuseLinks(), but no symbolic links and no other
// directories: openWorkingDirectory gives one fixed handle, every call on
// a directory takes that one alone (any other gives kInvalidHandle), and
// resolveLinks finds every name to be no link. Safe to call from several threads, one call at a time, in
// an order that is the same on every run: a thread started while the
// ending signals are held (holdEndingSignals) makes all its calls before
// the thread that started it makes its next one, so that a power loss at a
// given call finds the same disk each time.
class MemoryPlatform final : public Platform {
 public:
  // A disk holding `disk`, all of it durable.
  explicit MemoryPlatform(const DiskState& disk);

  // Power fails at the `operation`-th operation (from 1): that operation
  // and every one after it fail with kGeneralFailure and change nothing,
  // so the run stops as after any failure. (No exception: the operation
  // may be the close in a destructor.)
  void losePowerAt(std::size_t operation) { powerLossAt_ = operation; }
  // Power fails at the `nth` operation (from 1) of kind `op` on the file
  // `file` (as a handle was opened or created, or the name passed; empty
  // for the console), and every operation after it fails as above: the
  // same point when the run converts two files at once.
  void losePowerAt(Op op, std::string file, std::size_t nth) { powerLossOn_ = DiskOp{op, std::move(file), nth}; }
  bool powerLost() const { return powerLost_; }
  // An operation as the disk saw it: its kind, the file it was on, and
  // (for losePowerAt) the how-manieth of its kind on that file.
  struct DiskOp {
    Op op;
    std::string file;
    std::size_t nth = 0;
  };
  // Every operation performed with power, in order (nth left 0).
  const std::vector<DiskOp>& log() const { return log_; }
  // Makes link() find no second names, as on FAT.
  void refuseLinks() { linksRefused_ = true; }
  // The number of operations performed with power.
  std::size_t operations() const { return operations_; }
  const std::string& console() const { return console_; }
  const std::string& standardError() const { return standardError_; }

  // The directory as a reader sees it now.
  DiskState cached() const;
  // The directory as the disk holds it if nothing that wasn't synced
  // reaches it.
  DiskState durable() const;
  // The distinct states a loss of power now may leave on the disk, at
  // most about `limit` of them: each unsynced directory change lost or
  // kept, in order (every prefix) and out of order where each kept change
  // still finds what it acts on; for each file each unsynced write lost,
  // kept, or kept in part split at a block boundary, and its unsynced
  // attributes lost or kept. Over the limit, a spread sample; the extremes,
  // everything lost and everything kept, are always there.
  std::vector<DiskState> crashStates(std::size_t limit) const;

  // The disk block: a write reaches the disk in whole blocks.
  static constexpr std::uint64_t kBlockSize = 4096;

  IoError openWorkingDirectory(OsHandle& directory) override;
  IoError closeDirectory(OsHandle directory) override;
  // `target` kNoHandle, `targetName` and `path` the name itself: there
  // are no links.
  IoError resolveLinks(OsHandle directory, const std::string& name, OsHandle& target, std::string& targetName,
                       std::string& path, std::string& refusal) override;
  IoError listDirectory(OsHandle directory, std::vector<std::string>& names) override;
  IoError syncDirectory(OsHandle directory) override;
  // The working directory is on a local disk.
  IoError isLocalFileSystem(OsHandle directory, bool& local) override;
  // An ample disk, handed out in its blocks; nothing stands in the way of
  // a change of the directory.
  IoError freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) override;
  // The disk has its one directory: only "." is one.
  IoError changeDirectory(const std::string& name) override { return name == "." ? kOk : kPathNotFound; }
  IoError openExisting(OsHandle directory, const std::string& name, OsHandle& handle) override;
  IoError openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) override;
  IoError create(OsHandle directory, const std::string& name, OsHandle& handle) override;
  IoError fileStateOf(OsHandle directory, const std::string& name, FileState& state) override;
  IoError createLock(OsHandle directory, const std::string& name, OsHandle& lock) override;
  IoError lockHeld(OsHandle directory, const std::string& name, bool& held) override;
  IoError remove(OsHandle directory, const std::string& name) override;
  IoError rename(OsHandle directory, const std::string& from, const std::string& to) override;
  bool renamesOver() override { return true; }
  IoError link(OsHandle directory, const std::string& existing, const std::string& newName, bool& linked) override;
  IoError lookUp(OsHandle directory, const std::string& name, bool& exists) override;
  IoError entryRefusal(OsHandle directory, const std::string& name, IoError& refusal) override;
  IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::size_t& got) override;
  IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                std::size_t& put) override;
  // Of the working directory: the same fixed identity every time.
  IoError fileState(OsHandle handle, FileState& state) override;
  IoError closeInBackground(OsHandle handle) override;
  IoError sync(OsHandle handle) override;
  IoError copyAttributes(OsHandle source, OsHandle target, std::string& notKept) override;
  // No extended attributes, and every owner kept: one user owns the disk.
  IoError copyExtendedAttributes(OsHandle source, OsHandle target, std::string& notKept) override;
  IoError ownerKeepable(OsHandle source, bool& keepable, std::string& notKept) override;
  IoError close(OsHandle handle) override;
  // One machine with one process of a fixed number; no other process runs.
  std::string hostName() override { return "memory"; }
  std::uint32_t processId() override { return 1; }
  bool processRuns(std::uint32_t) override { return false; }
  bool processStartedAfter(std::uint32_t, std::int64_t) override { return false; }
  std::int64_t secondsNow() override { return 1798761600; }  // 2027-01-01T00:00:00Z
  void pause() override {}
  IoError writeConsole(const char* data, std::size_t size, std::size_t& put) override;
  IoError writeStandardError(const char* data, std::size_t size, std::size_t& put) override;
  std::string_view lineEnd() override { return "\n"; }
  std::string errorText(IoError error) override { return errorMessage(error); }
  bool consoleIsUtf8() override { return false; }
  [[noreturn]] void exitProcess(int status) override;
  // No signal reaches a simulated run: nothing to prepare.
  void removeOnInterrupt(const std::vector<DirectoryEntry>&) override {}
  bool takesSlashOptions() override { return false; }
  // Released: a thread was started meanwhile, whose calls come first.
  void holdEndingSignals(bool held) override;

 private:
  // Holds the platform for one call; on the thread that made the platform,
  // first waits until every thread started since has ended.
  std::unique_lock<std::recursive_mutex> callGuard();
  struct Write {
    std::uint64_t offset;
    Bytes bytes;
  };
  // A file, whatever names it has.
  struct Inode {
    Bytes data;  // what readers see
    unsigned mode = 0644;
    Bytes durableData;  // what the disk holds
    unsigned durableMode = 0644;
    std::vector<Write> unsynced;  // the writes since the last sync, in order
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool locked = false;
    std::uint64_t number = 0;  // the file's number on the disk
  };
  using Entries = std::map<std::string, std::size_t>;  // name to inode
  // A number no file of any memory disk of the process has had.
  static std::uint64_t newFileNumber();
  struct DirectoryChange {
    enum class Kind : std::uint8_t { kCreate, kRemove, kRename } kind;
    std::string name;
    std::string to;     // kRename: the new name
    std::size_t inode;  // the file it acts on
  };
  struct OpenFile {
    std::size_t inode;
    bool lock;
    std::string name;
  };

  // Counts one operation of kind `op` on `name`; false from the one the
  // power fails at.
  bool powered(Op op, const std::string& name);
  // Counts one operation of kind `op` on the entry `name` of `directory`:
  // kGeneralFailure from the one the power fails at, else kInvalidHandle
  // for any directory but the one.
  IoError begin(Op op, OsHandle directory, const std::string& name);
  // The name `handle` was opened or created under, "." for the directory,
  // or empty.
  std::string nameOf(OsHandle handle) const;
  // The open file of `handle`, or nullptr.
  OpenFile* openFile(OsHandle handle);
  // A new handle on `inode`, opened under `name`.
  OsHandle open(std::size_t inode, bool lock, const std::string& name);
  // Notes a change of the cached directory, to reach the disk later.
  void change(DirectoryChange change);
  // Applies `change` to `entries` when it finds there what it acts on.
  static bool apply(Entries& entries, const DirectoryChange& change);
  // The `linked` number of the file `inode` in `entries`: its number for
  // one of several names there, else 0.
  static std::size_t linkedIn(const Entries& entries, std::size_t inode);
  // Each directory a crash may leave, the durable and the cached one first.
  std::vector<Entries> crashDirectories() const;
  // The states of `entries` with the unsynced data and attributes of its
  // files lost, kept or kept in part, at most `limit` (the extremes first).
  std::vector<DiskState> crashFiles(const Entries& entries, std::size_t limit) const;
  std::int64_t tick() { return ++clock_ * 1000; }
  // create with the permission bits `mode`.
  IoError createFile(OsHandle directory, const std::string& name, unsigned mode, OsHandle& handle);

  // The handle of the one directory, below every file's (nextHandle_).
  static constexpr OsHandle kDirectory = 2;
  // The file number fileState gives the directory, which no file has.
  static constexpr std::uint64_t kDirectoryFile = 0;

  std::vector<Inode> inodes_;                     // by file number - 1
  Entries entries_;                               // the cached directory
  Entries durableEntries_;                        // the directory on the disk
  std::vector<DirectoryChange> unsyncedChanges_;  // cached only, in order
  std::map<OsHandle, OpenFile> handles_;
  OsHandle nextHandle_ = 3;
  std::int64_t clock_ = 0;
  std::size_t operations_ = 0;
  std::size_t powerLossAt_ = 0;  // 0: never
  bool powerLost_ = false;
  std::optional<DiskOp> powerLossOn_;
  std::size_t powerLossCount_ = 0;  // the operations of powerLossOn_'s kind on its file so far
  std::vector<DiskOp> log_;
  // Held through each call; recursive: a lock file's create is a create.
  // Shared with the threads that called, whose ends may come after the
  // platform is gone (a thread's own data is destroyed after it is joined
  // on some hosts); a copy of the platform gets a lock of its own.
  struct CallLock {
    std::recursive_mutex mutex;
    std::condition_variable_any threadEnded;
    std::size_t awaitedThreads = 0;  // started and not yet ended
  };
  struct SharedCallLock {
    SharedCallLock() = default;
    SharedCallLock(const SharedCallLock&) {}
    SharedCallLock& operator=(const SharedCallLock&) { return *this; }
    std::shared_ptr<CallLock> state = std::make_shared<CallLock>();
  } lock_;
  std::thread::id owner_;  // the thread that made the platform
  bool linksRefused_ = false;
  std::string console_;
  std::string standardError_;
};

}  // namespace b1tob2::test
