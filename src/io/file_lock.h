#pragma once

#include <string>

#include "io/io_error.h"
#include "io/platform.h"

namespace b1tob2 {

// The exclusive lock that every run takes on a data file, so that one run
// at a time converts it. Held from take() until release() or the
// destructor, so that a run keeps it until its replacement is durable; the
// host drops it when the process ends.
class FileLock {
 public:
  explicit FileLock(Platform& platform) : platform_(platform) {}
  ~FileLock() { (void)release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits until this process holds the lock of the existing file `name`.
  // A name that is no regular file with a write permission bit fails as
  // openExisting fails on it.
  IoError take(const std::string& name);
  // Releases the lock, if held.
  IoError release();
  // Whether the lock is that of the file `state` describes: a run that
  // waited may find the name standing for another file by then.
  bool covers(const FileState& state) const { return held_ && locked_.sameFile(state); }

 private:
  Platform& platform_;
  OsHandle lock_ = kNoHandle;
  bool held_ = false;
  FileState locked_;
};

}  // namespace b1tob2
