#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace b1tob2::fuzz {

// One directory entry as a run may leave it.
struct TreeEntry {
  enum Kind : std::uint8_t { kFile, kLink, kDirectory };
  Kind kind = kFile;
  std::vector<std::uint8_t> bytes;  // a file's content, a link's target
  unsigned mode = 0;                // a file's permission bits

  bool operator==(const TreeEntry&) const = default;
};

// Every entry under a directory, by its path relative to it ("store/x").
using Tree = std::map<std::string, TreeEntry>;

// The entries under `root`, links not followed. A failure to read one is a
// failure of the harness and aborts.
Tree snapshot(const std::filesystem::path& root);

// Creates the entries of `tree` under `root`: directories first, then files
// with their modes, then links. Aborts when one can't be made.
void materialize(const std::filesystem::path& root, const Tree& tree);

// `entry` in a line, for failure messages.
std::string describe(const TreeEntry* entry);

}  // namespace b1tob2::fuzz
