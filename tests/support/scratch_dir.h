#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace b1tob2::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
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
  // The content of the file `name`; fails the test when it can't be read.
  Bytes read(const std::string& name) const;
  // Every entry of the directory with its content ("<dir>" for a directory,
  // "-> target" for a symbolic link), for whole-directory comparisons.
  std::map<std::string, Bytes> snapshot() const;

 private:
  std::filesystem::path path_;
};

// `bytes` as an owned byte vector.
Bytes bytesOf(const std::string& text);

}  // namespace b1tob2::test
