#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/platform.h"

namespace b1tob2 {

// The most directories a run works in: the working directory, and one for
// each of the four data files that a link leads elsewhere.
inline constexpr std::size_t kMostDirectories = 5;

// An open directory of the run: the one handle every step on its entries
// goes through, its path as the run's texts show it, and its place among
// the run's directories. OpenDirectories opens and releases it.
class Directory {
 public:
  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  OsHandle handle() const { return handle_; }
  // The directory as texts show it: "." for the working directory, else
  // its path from there ("home/o").
  const std::string& shown() const { return shown_; }
  // The entry `name` as texts show it: `name` itself in the working
  // directory, else "home/o/NAME".
  std::string pathOf(std::string_view name) const;
  // Its place among the run's directories in the order they were opened,
  // below kMostDirectories (0: the working directory).
  std::size_t index() const { return index_; }

 private:
  friend class OpenDirectories;

  OsHandle handle_ = kNoHandle;
  std::string shown_;
  std::size_t index_ = 0;
};

// Where an entry of the working directory leads: the open directory that
// holds the file its links lead to, the file's name there, and its path as
// texts show it.
struct Located {
  const Directory* directory = nullptr;
  std::string name;
  std::string path;
};

// Every directory a run works in, each opened once: the working directory
// first, then each one a followed link leads to, so that all the run does
// in one directory goes through one handle, however many names lead there.
// A Directory stays where it is for as long as this object lives, which
// releases them all.
class OpenDirectories {
 public:
  explicit OpenDirectories(Platform& platform) : platform_(platform) {}
  ~OpenDirectories();
  OpenDirectories(const OpenDirectories&) = delete;
  OpenDirectories& operator=(const OpenDirectories&) = delete;

  // Opens the working directory, unless it is open already.
  IoError openWorking();
  // The working directory; openWorking() succeeded before.
  const Directory& working() const { return directories_[0]; }
  // How many are open, and the one of Directory::index `index` (below it).
  std::size_t count() const { return count_; }
  const Directory& at(std::size_t index) const { return directories_[index]; }
  // Takes over `handle`, a directory that resolveLinks opened and whose
  // path texts show as `shown`: `directory` becomes the one already open
  // that is the same directory (and `handle` is released), or a new one.
  // kTooManyOpenFiles (`handle` released) where kMostDirectories are open
  // and none of them is it: links changed under the run meanwhile.
  IoError adopt(OsHandle handle, std::string_view shown, const Directory*& directory);
  // Follows the working directory's entry `found` through its links
  // (Platform::resolveLinks), each directory opened once; `refusal` says
  // why a link was not followed. The working directory is open.
  IoError locate(const std::string& found, Located& located, std::string& refusal);

 private:
  // Makes `handle` the next directory, shown as `shown`.
  const Directory& add(OsHandle handle, std::string_view shown);

  Platform& platform_;
  std::array<Directory, kMostDirectories> directories_;
  std::size_t count_ = 0;
};

}  // namespace b1tob2
