#include "io/directory.h"

#include <utility>

#include "io/paths.h"

namespace b1tob2 {

std::string Directory::pathOf(std::string_view name) const {
  if (shown_ == ".") return std::string(name);
  std::string path = shown_;
  if (path.back() != '/') path += '/';
  path.append(name);
  return path;
}

OpenDirectories::~OpenDirectories() {
  for (std::size_t i = 0; i < count_; ++i) (void)platform_.closeDirectory(directories_[i].handle_);
}

const Directory& OpenDirectories::add(OsHandle handle, std::string_view shown) {
  Directory& directory = directories_[count_];
  directory.handle_ = handle;
  directory.shown_ = shown;
  directory.index_ = count_++;
  return directory;
}

IoError OpenDirectories::openWorking() {
  if (count_ != 0) return kOk;
  OsHandle handle = kNoHandle;
  if (const IoError error = platform_.openWorkingDirectory(handle); error != kOk) return error;
  add(handle, ".");
  return kOk;
}

IoError OpenDirectories::adopt(OsHandle handle, std::string_view shown, const Directory*& directory) {
  FileState state;
  IoError error = platform_.fileState(handle, state);
  for (std::size_t i = 0; error == kOk && i < count_; ++i) {
    FileState open;
    error = platform_.fileState(directories_[i].handle_, open);
    if (error == kOk && open.sameFile(state)) {
      (void)platform_.closeDirectory(handle);
      directory = &directories_[i];
      return kOk;
    }
  }
  if (error == kOk && count_ == kMostDirectories) error = kTooManyOpenFiles;
  if (error != kOk) {
    (void)platform_.closeDirectory(handle);
    return error;
  }
  directory = &add(handle, shown);
  return kOk;
}

IoError OpenDirectories::locate(const std::string& found, Located& located, std::string& refusal) {
  OsHandle target = kNoHandle;
  std::string name;
  std::string path;
  IoError error = platform_.resolveLinks(working().handle(), found, target, name, path, refusal);
  if (error != kOk) return error;
  const Directory* directory = &working();
  if (target != kNoHandle) error = adopt(target, directoryOf(path), directory);
  if (error != kOk) return error;
  located.directory = directory;
  located.name = std::move(name);
  located.path = std::move(path);
  return kOk;
}

}  // namespace b1tob2
