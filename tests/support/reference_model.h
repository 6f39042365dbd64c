#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What an undisturbed run of the tool does to a directory, worked out
// independently of the tool's own code: the per-file record mappings are
// written out offset by offset, the conversions step by step.
namespace b1tob2::test {

using Bytes = std::vector<std::uint8_t>;

// One directory entry: a regular file with its content and permission bits,
// or a symbolic link (to a name in the same directory, or anywhere).
struct Entry {
  Bytes bytes;             // a file's content; empty for a link
  unsigned mode = 0;       // a file's permission bits; 0 for a link
  std::string linkTarget;  // a link's target; empty for a file

  bool isLink() const { return !linkTarget.empty(); }
  bool operator==(const Entry&) const = default;
};

// A regular file (0644 unless told).
Entry file(Bytes bytes, unsigned mode = 0644);
// A symbolic link to `target`.
Entry link(std::string target);

// Every entry of a flat directory by name.
using Directory = std::map<std::string, Entry>;

// How the console writes the status marker.
enum class Marker {
  kCodePage437,  // the single byte 0xFE: the locale's character set is not UTF-8
  kUtf8,         // E2 96 A0: a UTF-8 locale
};

// The outcome of a run that no failure disturbs.
struct Prediction {
  Bytes console;
  int exitStatus = 0;
  Directory files;
};

// What a run in a directory holding `input` prints, returns and leaves
// behind. Links are followed inside `input` only; a link to anything
// outside it counts as leading nowhere and is never followed.
Prediction predictRun(const Directory& input, Marker marker);

// `lines`, each followed by CR LF, with a leading "■ " written as `marker`.
Bytes consoleLines(const std::vector<std::string>& lines, Marker marker);

}  // namespace b1tob2::test
