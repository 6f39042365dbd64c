#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"
#include "io/platform.h"

namespace b1tob2 {

// An open directory of the run: the one handle every step on its entries
// goes through, and its path as the run's texts show it. The handle is
// released when the object goes.
class Directory {
 public:
  // Takes over `handle`, a directory handle of `platform`.
  Directory(Platform& platform, OsHandle handle, std::string shown);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  OsHandle handle() const { return handle_; }
  // The directory as texts show it: "." for the working directory, else
  // its path from there ("home/o").
  const std::string& shown() const { return shown_; }
  // The entry `name` as texts show it: `name` itself in the working
  // directory, else "home/o/NAME".
  std::string pathOf(std::string_view name) const;
  // The entry `name` as the host is asked for it.
  DirectoryEntry entry(std::string name) const { return {handle_, std::move(name)}; }

 private:
  Platform& platform_;
  OsHandle handle_;
  std::string shown_;
};

// Every directory a run works in, each opened once: the working directory
// first, then each one a followed link leads to, so that all the run does
// in one directory goes through one handle, however many names lead there.
// A Directory stays where it is for as long as this object lives.
class OpenDirectories {
 public:
  explicit OpenDirectories(Platform& platform) : platform_(platform) {}

  // Opens the working directory, unless it is open already.
  IoError openWorking();
  // The working directory; openWorking() succeeded before.
  const Directory& working() const { return *directories_.front(); }
  // Takes over `handle`, a directory that resolveLinks opened and whose
  // path texts show as `shown`: `directory` becomes the one already open
  // that is the same directory (and `handle` is released), or a new one.
  IoError adopt(OsHandle handle, std::string shown, const Directory*& directory);

 private:
  Platform& platform_;
  std::vector<std::unique_ptr<Directory>> directories_;
};

}  // namespace b1tob2
