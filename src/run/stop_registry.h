#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "io/directory.h"
#include "io/platform.h"

namespace b1tob2 {

class RecordFile;

// What a stop still puts right before the process ends, besides the run's
// temporary files: its lock files, which would keep every other run out.
class StopCleanup {
 public:
  virtual ~StopCleanup() = default;
  // Best effort: a failure inside it is ignored, and it never stops the run.
  virtual void beforeExit() noexcept = 0;
};

#if B1TOB2_PASS_AHEAD
// The thread that writes a temporary file of the run besides the main
// thread: a stop ends it before any temporary file goes, so that nothing
// writes into a file being removed.
class StopWorker {
 public:
  virtual ~StopWorker() = default;
  // Returns once the thread has ended; never fails.
  virtual void halt() noexcept = 0;
};
#endif

// The run's own temporary files at a time: one per data file (its place
// in the run's order), and the commit record until it is durable.
inline constexpr std::size_t kTemporarySlots = 5;
inline constexpr std::size_t kCommitSlot = 4;

// The one registry of what a stop, Ctrl-C or a signal still puts right
// before the process ends: the second thread to halt, the run's own
// temporary files, its lock files and the clean-up that removes those.
// While one lives, every stop clears it (clearOnStop: the thread halted,
// each temporary file closed and removed, then the lock files), and the
// platform's interrupt handler removes what it hands on
// (Platform::removeOnInterrupt): the temporary files, then the lock files.
// Written by the main thread alone. A temporary file's slot goes
//
//   free --nameCleared--> named --own--> owned --disown--> free
//     ^                     |                                ^
//     +---------------------+ nameCleared with no name       |
//   every slot at once ------------ release -----------------+
//
// so that no stop ever removes a file the run did not create, nor one the
// commit record names once it is durable.
class StopRegistry {
 public:
  // Makes this the registry every stop clears, until its end; the one it
  // replaces is that registry again afterwards.
  explicit StopRegistry(Platform& platform);
  ~StopRegistry();
  StopRegistry(const StopRegistry&) = delete;
  StopRegistry& operator=(const StopRegistry&) = delete;

  // From the moment the run cleared `name` of `directory` for the create
  // of the temporary file of `slot` (RecordFile::create's `nameIsFree`), a
  // signal removes what stands there; an empty name: nothing any more.
  void nameCleared(std::size_t slot, OsHandle directory, std::string_view name);
  // Makes the created `file` the temporary file of `slot`: a stop closes
  // and removes it, a signal removes it. Only until its rename or removal.
  void own(std::size_t slot, RecordFile& file);
  // No stop or signal removes the temporary file of `slot` any more.
  void disown(std::size_t slot);
  // Hands every temporary file, and the commit record, to the commit: from
  // now on no stop and no signal removes them, for the next run finishes
  // what the record says.
  void release();
  // Makes the lock files (kLockFileName) of the open `directories` what a
  // signal or Ctrl-C removes after the temporary files, and `locks` what a
  // stop calls for them; no more than kMostDirectories.
  void lockFiles(std::span<const OsHandle> directories, StopCleanup& locks);
#if B1TOB2_PASS_AHEAD
  // Makes `worker` (nullptr: none) what every stop halts first.
  void halting(StopWorker* worker) { worker_ = worker; }
#endif

  // What a stop does with the registry that lives, if any: see the class.
  static void clearOnStop() noexcept;

 private:
  // Clears the names of the temporary files a signal removes; whether
  // there was any.
  bool forgetNames();
  // Hands the platform what a signal or Ctrl-C removes now, in a list
  // made at its full length.
  void arm() const;

  Platform& platform_;
  StopRegistry* outer_;
  StopCleanup* locks_ = nullptr;
#if B1TOB2_PASS_AHEAD
  StopWorker* worker_ = nullptr;
#endif
  std::array<RecordFile*, kTemporarySlots> temporaries_{};
  std::array<DirectoryEntry, kTemporarySlots> names_;
  std::array<OsHandle, kMostDirectories> lockDirectories_{};
  std::size_t lockFileCount_ = 0;
};

}  // namespace b1tob2
