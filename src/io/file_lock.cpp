#include "io/file_lock.h"

#include <utility>

namespace b1tob2 {

IoError FileLock::take(const std::string& name) {
  if (const IoError error = release(); error != kOk) return error;
  OsHandle lock = kNoHandle;
  FileState locked;
  if (const IoError error = platform_.lockFile(name, lock, locked); error != kOk) return error;
  lock_ = lock;
  held_ = true;
  locked_ = locked;
  return kOk;
}

IoError FileLock::release() {
  if (!held_) return kOk;
  held_ = false;
  return platform_.unlockFile(std::exchange(lock_, kNoHandle));
}

}  // namespace b1tob2
