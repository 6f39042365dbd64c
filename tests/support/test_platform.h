#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io/platform.h"

namespace b1tob2::test {

// The kinds of host operation a run performs, each counted on its own.
// Calls on a directory handle count with the calls they stand for:
// resolveLinks and listDirectory as look-ups (kLookup), fileState of a
// directory as any fileState (kState).
enum class Op {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kState,
  kSync,
  kCopyAttributes,
  kClose,
  kRemove,
  kRename,
  kSyncDirectory,
  kLookup,
  kConsole,
  kStateOf,
  kCreateLock,
  kCloseInBackground,
  kOpenForReading,
  kLockHeld,
  kFileSystem,
  kStandardError,
  kCopyExtendedAttributes,
  kOwnerKeepable,
  kFreeSpace,
  kEntryRefusal,
  kChangeDirectory,
  kLink,
  kOpenDirectory,   // openWorkingDirectory
  kCloseDirectory,  // closeDirectory
  kCount,           // not an operation: the number of kinds
};

// A failure to inject: the `nth` call (from 1) of `op` (of any operation
// when `op` is empty) fails with `error`, or, when `error` is kOk, stores no
// byte at all (a short write to a file or the console; any other operation
// then just succeeds). With a `file`, only the calls on that file count
// (its name as LoggedOp::name gives it): the choice stays the same call
// when the run converts two files at once.
//
// With an `act`, the chosen call fails in no way: `act` runs just before it
// (another program's change at that very moment), and then the call.
struct Fault {
  std::optional<Op> op;
  std::size_t nth;
  IoError error;
  std::string file = {};
  std::function<void()> act = {};
};

// A mutex that a copy of its owner does not share: each platform has its
// own, and copying one (before any run) copies no lock state.
struct CallLock {
  CallLock() = default;
  CallLock(const CallLock&) {}
  CallLock& operator=(const CallLock&) { return *this; }
  std::mutex mutex;
};

// One host operation as a run asked for it, whether it then failed or not.
// A name in a directory is given as its path from the working directory:
// the bare name there ("ZAVAREAS.$$$"), else the path of the directory
// that resolveLinks opened, as its `path` showed it, and the name
// ("sub/ZAVBBS.DAT"). A directory is given as that path ("." for the
// working directory, "sub").
struct LoggedOp {
  Op op;
  // The file: the name passed, or for an operation on a handle the name the
  // handle was opened, created or locked under, following renames since;
  // for copyAttributes the target's; for a directory handle the
  // directory. Empty for a handle it doesn't know.
  std::string name = {};
  std::string other = {};       // rename, link: the new name; copyAttributes: the source's name
  OsHandle handle = kNoHandle;  // the handle used, or the one an open (or resolveLinks) gave
  std::uint64_t offset = 0;     // reads and writes
  std::size_t size = 0;         // reads and writes: the bytes asked for
};

// Thrown by TestPlatform::exitProcess, so that a test sees how a run ended.
struct ProcessExit {
  int status;
};

// The host platform with a console that is captured instead of printed, an
// exit that throws ProcessExit, any one operation failing on demand, and a
// log of every operation in order. Everything else goes to the host's file
// system. Safe to call from several threads: one call at a time.
class TestPlatform final : public Platform {
 public:
  explicit TestPlatform(bool utf8 = false);

  void inject(const Fault& fault) { fault_ = fault; }
  // Makes the run replace data files as on a host whose rename can't
  // replace a file (DOS): by way of the backup name.
  void renameLikeDos() { renamesOver_ = false; }
  // Makes link() find no second names, as on FAT: the run keeps each
  // original by a rename instead.
  void refuseLinks() { linksRefused_ = true; }
  // Makes arguments that begin with '/' options (DOS, Windows) or paths.
  void takeSlashOptions(bool slash) { slashOptions_ = slash; }
  // What the run printed, on standard output and on standard error.
  const std::string& console() const { return console_; }
  const std::string& standardError() const { return standardError_; }
  // The number of operations performed so far.
  std::size_t operations() const { return operations_; }
  // Every operation performed so far, in order.
  const std::vector<LoggedOp>& log() const { return log_; }
  // The index in log() of the operation the fault hit, if it did.
  std::optional<std::size_t> hitAt() const { return hitAt_; }

  IoError openWorkingDirectory(OsHandle& directory) override;
  // Releases the handle, whatever the result, as close does.
  IoError closeDirectory(OsHandle directory) override;
  // Names the directory handle it gives by the directory part of `path`.
  IoError resolveLinks(OsHandle directory, const std::string& name, OsHandle& target, std::string& targetName,
                       std::string& path, std::string& refusal) override;
  IoError listDirectory(OsHandle directory, std::vector<std::string>& names) override;
  IoError syncDirectory(OsHandle directory) override;
  IoError isLocalFileSystem(OsHandle directory, bool& local) override;
  IoError freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) override;
  // Changes the working directory of this process, as the host does.
  IoError changeDirectory(const std::string& name) override;
  IoError openExisting(OsHandle directory, const std::string& name, OsHandle& handle) override;
  IoError openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) override;
  IoError create(OsHandle directory, const std::string& name, OsHandle& handle) override;
  IoError fileStateOf(OsHandle directory, const std::string& name, FileState& state) override;
  IoError createLock(OsHandle directory, const std::string& name, OsHandle& lock) override;
  IoError lockHeld(OsHandle directory, const std::string& name, bool& held) override;
  IoError remove(OsHandle directory, const std::string& name) override;
  IoError rename(OsHandle directory, const std::string& from, const std::string& to) override;
  bool renamesOver() override { return renamesOver_; }
  IoError link(OsHandle directory, const std::string& existing, const std::string& newName, bool& linked) override;
  IoError lookUp(OsHandle directory, const std::string& name, bool& exists) override;
  IoError entryRefusal(OsHandle directory, const std::string& name, IoError& refusal) override;
  IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::size_t& got) override;
  IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                std::size_t& put) override;
  IoError fileState(OsHandle handle, FileState& state) override;
  IoError closeInBackground(OsHandle handle) override;
  IoError sync(OsHandle handle) override;
  IoError copyAttributes(OsHandle source, OsHandle target, std::string& notKept) override;
  IoError copyExtendedAttributes(OsHandle source, OsHandle target, std::string& notKept) override;
  IoError ownerKeepable(OsHandle source, bool& keepable, std::string& notKept) override;
  IoError close(OsHandle handle) override;
  std::string hostName() override { return host_.hostName(); }
  std::string processOwner(std::uint32_t id) override { return host_.processOwner(id); }
  // A number of its own for each platform, which runs for as long as the
  // platform lives: a lock a run of an earlier one left is stale, as that
  // of a process that died.
  std::uint32_t processId() override { return processId_; }
  bool processRuns(std::uint32_t id) override { return id == processId_; }
  bool processStartedAfter(std::uint32_t, std::int64_t) override { return false; }
  std::int64_t secondsNow() override { return host_.secondsNow(); }
  void pause() override { host_.pause(); }
  IoError writeConsole(const char* data, std::size_t size, std::size_t& put) override;
  IoError writeStandardError(const char* data, std::size_t size, std::size_t& put) override;
  std::string_view lineEnd() override { return host_.lineEnd(); }
  // An injected failure has the tool's own words, any other the host's.
  std::string errorText(IoError error) override {
    const std::lock_guard guard(lock_.mutex);
    return error == injected_ ? errorMessage(error) : host_.errorText(error);
  }
  bool consoleIsUtf8() override { return utf8_; }
  [[noreturn]] void exitProcess(int status) override;
  // Kept, not handed to the host: a signal to the test process must not
  // remove files of a run in it.
  void removeOnInterrupt(const std::vector<DirectoryEntry>& entries) override;
  // What a signal or Ctrl-C would remove now, as the run last said.
  const std::vector<DirectoryEntry>& removedOnInterrupt() const { return removeOnInterrupt_; }
  // The same entries by their names as the log gives them, taken when the
  // run said them.
  const std::vector<std::string>& removedNamesOnInterrupt() const { return removeOnInterruptNames_; }
  bool takesSlashOptions() override { return slashOptions_; }

 private:
  enum class Outcome { kPass, kFail, kShort };
  // Counts and logs one operation and says whether the fault hits it.
  Outcome next(LoggedOp op);
  // Logs the handle an open gave, and names it from now on.
  void opened(OsHandle handle);
  // The name the log gives `handle`, a file's or a directory's.
  std::string nameOf(OsHandle handle) const;
  // The name the log gives `directory` ("." for the working directory); a
  // directory this platform did not open counts as the working directory.
  std::string directoryName(OsHandle directory) const;
  // The name the log gives the entry `name` of `directory`.
  std::string pathIn(OsHandle directory, const std::string& name) const;
  // A write to standard output or error (`op`), kept in `into`.
  IoError capture(Op op, std::string& into, const char* data, std::size_t size, std::size_t& put);

  Platform& host_ = hostPlatform();
  bool utf8_;
  bool renamesOver_ = true;
  bool linksRefused_ = false;
  bool slashOptions_ = host_.takesSlashOptions();
  std::optional<Fault> fault_;
  IoError injected_ = kOk;  // the error the fault gave, once it hit
  std::size_t operations_ = 0;
  std::size_t counts_[static_cast<int>(Op::kCount)] = {};
  std::size_t fileCount_ = 0;  // the calls of the fault's kind on its file so far
  std::optional<std::size_t> hitAt_;
  CallLock lock_;  // held through each call
  std::string console_;
  std::string standardError_;
  std::uint32_t processId_;
  std::vector<LoggedOp> log_;
  std::map<OsHandle, std::string> handleNames_;  // the file handles open now
  std::map<OsHandle, std::string> directories_;  // the directory handles open now, with their paths
  std::vector<DirectoryEntry> removeOnInterrupt_;
  std::vector<std::string> removeOnInterruptNames_;
};

}  // namespace b1tob2::test
