#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "support/bytes.h"
#include "support/result.h"

// A directory and everything under it as plain data, read from the disk and
// written back: what a test sets up before a run and compares after it.
namespace b1tob2::test {

// One directory entry: a regular file with its content and permission bits,
// a symbolic link with its target as written, or a directory.
struct Entry {
  enum Kind : std::uint8_t { kFile, kLink, kDirectory };
  Kind kind = kFile;
  Bytes bytes;             // a file's content; empty otherwise
  unsigned mode = 0;       // a file's permission bits; 0 otherwise
  std::string linkTarget;  // a link's target; empty otherwise

  bool isFile() const { return kind == kFile; }
  bool isLink() const { return kind == kLink; }
  bool operator==(const Entry&) const = default;
};

// A regular file (0644 unless told).
Entry file(Bytes bytes, unsigned mode = 0644);
// A symbolic link to `target` (relative to the link's directory, or absolute).
Entry link(std::string target);
// A directory; its entries are entries of their own.
Entry directory();

// Every entry under a directory, by its path relative to it ("store/x").
using Directory = std::map<std::string, Entry>;

// `entries` with every file's permission bits cleared: what a test compares
// where files on the disk meet files it asked for or an in-memory disk,
// since the host may show other bits (Windows knows only read-only), and
// where another program changed the bits of the files it compares.
Directory withoutModes(Directory entries);

// Reads every entry under `root` into `entries`, links not followed.
Result snapshot(const std::filesystem::path& root, Directory& entries);

// Creates the entries of `entries` under the empty directory `root`:
// directories first, then files with their modes, then links.
Result materialize(const std::filesystem::path& root, const Directory& entries);

// Writes `bytes` as the file `path`, created or replaced.
Result writeFile(const std::filesystem::path& path, const Bytes& bytes);
// Reads the whole file `path` into `bytes`.
Result readFile(const std::filesystem::path& path, Bytes& bytes);

// `entry` (null: absent) in a few words, for failure messages.
std::string describe(const Entry* entry);

}  // namespace b1tob2::test
