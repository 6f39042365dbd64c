#pragma once

#include <filesystem>
#include <string>

#include "support/bytes.h"
#include "support/directory_tree.h"

namespace b1tob2::test {

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes. Its file helpers are the
// Result steps of directory_tree.h for the directory's own entries; as a
// failure there is one of the harness, not of the code under test, a
// failed step throws its what() (Result::orThrow), which ends the test (or
// the fuzz input) at once, and the helpers can return what they read.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `bytes` as the file `name` (created or replaced).
  void write(const std::string& name, const Bytes& bytes) const;
  // The content of the file `name`.
  Bytes read(const std::string& name) const;
  // Creates the entries of `entries` in the directory, which must hold none
  // of them yet.
  void materialize(const Directory& entries) const;
  // Every entry under the directory, for whole-directory comparisons.
  Directory snapshot() const;

 private:
  std::filesystem::path path_;
};

}  // namespace b1tob2::test
