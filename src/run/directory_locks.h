#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "io/directory.h"
#include "io/platform.h"
#include "run/console.h"
#include "run/runtime_stop.h"
#include "run/stop_registry.h"

namespace b1tob2 {

// The name of the lock file a run keeps in each directory where it
// replaces data files.
inline constexpr std::string_view kLockFileName = "B1TOB2.LCK";

// What a lock file found in a directory says about the run behind it.
enum class LockOwner : std::uint8_t {
  kNone,        // there is no lock file
  kLive,        // a run of this machine holds it: wait for it
  kStarting,    // empty: a run that just created it, or one that died
                // before writing its line
  kStale,       // left by a run of this machine that is no longer running
  kOtherHost,   // a run of another machine: only that machine can tell
  kUnreadable,  // no lock line of this tool, or not open to reading
};

// A lock file as found: its owner, and what its line says.
struct LockLook {
  // Of no lock file (kNone); made in one place, not at each look.
  LockLook();

  LockOwner owner = LockOwner::kNone;
  std::string host;
  std::string process;
  std::string started;
  FileState state;  // of the file read, to remove that very file only
};

// Reads the lock file of `directory` and says whose it is, as far as this
// machine can tell (the host lock, the host name and process number of its
// line).
IoError lookAtLock(Platform& platform, const Directory& directory, LockLook& look);

// Whether the line of `look` names a process of this machine that runs.
bool namesARunningProcess(Platform& platform, const LockLook& look);

// What a note says of the lock file `look` of `directory` that keeps every
// run out: held by a run of another machine, or no lock of this tool.
std::string lockStopNote(const Directory& directory, const LockLook& look);

// The lock file of `directory` as a note shows it ("./B1TOB2.LCK").
std::string shownLockPathIn(const Directory& directory);

// The lock files of one run: one in each directory where it replaces a data
// file, so that one run at a time, on this machine or on any other machine
// that shares the directory, changes files there. A lock file is created
// new, holds the line "HOST PID STARTED" and this machine's lock, and is
// removed by release(), by a stop of the run (through `stops`), or at the
// latest by the next run of this machine, which finds it stale.
//
// Every failure of the host stops the run (must succeed); so does a lock
// of another machine, or one that can't be read, after a note that says
// whose it is and what to do.
class DirectoryLocks final : public StopCleanup {
 public:
  // Locks whose files a stop or a signal removes through `stops`.
  DirectoryLocks(Platform& platform, Console& console, StopRegistry& stops);
  ~DirectoryLocks() override;
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

  // Whether this run holds the lock of `directory`.
  bool holds(const Directory& directory) const;
  // Takes the lock of `directory` unless this run holds it already; true
  // when it holds it now, false when another run of this machine holds it
  // (or may be about to): the caller then lets go of what it has open there
  // and calls waitToHold().
  bool tryToHold(const Directory& directory);
  // Takes the lock of `directory`, waiting as long as another run of this
  // machine holds it; after about a second of waiting a note says which.
  void waitToHold(const Directory& directory);
  // Removes every lock file this run holds and releases its lock.
  void releaseAll();
  // Removes the lock file of `directory` if it is one of a run of this
  // machine that is gone; leaves any other as it is, and a stale one that
  // the directory's permissions or a read-only file system keep there.
  void removeStaleIn(const Directory& directory);

  void beforeExit() noexcept override;

 private:
  struct Held {
    const Directory* directory;
    OsHandle handle;
    FileState state;
    bool removed;  // the file is gone and its handle closed
  };

  // The loop of tryToHold and waitToHold.
  bool hold(const Directory& directory, bool wait);
  // Creates the lock file of `directory` and writes its line (`created`);
  // kOk without `created` when a file stands under that name, the host's
  // error when the create was refused and none does.
  IoError create(const Directory& directory, bool& created);
  // Whether the lock file of `directory` is a lock this run holds under
  // another name of that directory.
  bool holdsFileAt(const Directory& directory);
  // Removes the lock file of `directory` if it is still the stale file
  // `look` describes and no run of this machine took its lock meanwhile;
  // one that the directory's permissions or a read-only file system keep
  // there stays if `mayStay`.
  void removeStale(const Directory& directory, const LockLook& look, bool mayStay);
  // The same, giving the host's error instead of stopping the run.
  IoError tryToRemoveStale(const Directory& directory, const LockLook& look);
  // Says which run of this machine the wait is for, and that Ctrl-C ends
  // the wait.
  void noteWait(const Directory& directory, const LockLook& look);
  // Says whose lock keeps the run out, and stops the run.
  [[noreturn]] void stopFor(const Directory& directory, const LockLook& look);
  // Closes the lock file of `held` and removes it if it is still the file
  // this run created; a failure leaves what is left for another try.
  IoError release(Held& held);
  // Hands the lock files this run holds, but `leaving` (nullptr: none),
  // to what a signal or Ctrl-C removes.
  void handLockFilesToStops(const Held* leaving);
  // The locks this run holds, in the order it took them.
  std::span<Held> held() { return {held_.data(), heldCount_}; }
  std::span<const Held> held() const { return {held_.data(), heldCount_}; }

  Platform& platform_;
  Console& console_;
  StopRegistry& stops_;
  std::array<Held, kMostDirectories> held_{};  // one lock at most in each directory of the run
  std::size_t heldCount_ = 0;
};

}  // namespace b1tob2
