#include "io/directory.h"

#include <utility>

namespace b1tob2 {

Directory::Directory(Platform& platform, OsHandle handle, std::string shown)
    : platform_(platform), handle_(handle), shown_(std::move(shown)) {}

Directory::~Directory() { (void)platform_.closeDirectory(handle_); }

std::string Directory::pathOf(std::string_view name) const {
  if (shown_ == ".") return std::string(name);
  std::string path = shown_;
  if (path.back() != '/') path += '/';
  path.append(name);
  return path;
}

IoError OpenDirectories::openWorking() {
  if (!directories_.empty()) return kOk;
  OsHandle handle = kNoHandle;
  if (const IoError error = platform_.openWorkingDirectory(handle); error != kOk) return error;
  directories_.push_back(std::make_unique<Directory>(platform_, handle, "."));
  return kOk;
}

IoError OpenDirectories::adopt(OsHandle handle, std::string shown, const Directory*& directory) {
  FileState state;
  IoError error = platform_.fileState(handle, state);
  for (std::size_t i = 0; error == kOk && i < directories_.size(); ++i) {
    FileState open;
    error = platform_.fileState(directories_[i]->handle(), open);
    if (error == kOk && open.sameFile(state)) {
      (void)platform_.closeDirectory(handle);
      directory = directories_[i].get();
      return kOk;
    }
  }
  if (error != kOk) {
    (void)platform_.closeDirectory(handle);
    return error;
  }
  directories_.push_back(std::make_unique<Directory>(platform_, handle, std::move(shown)));
  directory = directories_.back().get();
  return kOk;
}

}  // namespace b1tob2
