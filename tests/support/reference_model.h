#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/directory_tree.h"

// What an undisturbed run of the tool does to a directory, worked out
// independently of the tool's own code: the records are converted by the
// record shapes (record_shapes.h), the files step by step by the rules of
// the run (names, links, read-only files, converted data, trailing parts).
namespace b1tob2::test {

// The data files in the order a run handles them, and their temporary files.
inline constexpr std::array<const char*, 4> kDataFileNames = {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT",
                                                              "ZAVPASS.DAT"};
inline constexpr std::array<const char*, 4> kTemporaryFileNames = {"ZAVBBS.$$$", "ZAVAREAS.$$$", "ZAVCOMP.$$$",
                                                                   "ZAVNODE.$$$"};
// The lock file a run keeps in each directory where it replaces a data file.
inline constexpr const char* kLockFileName = "B1TOB2.LCK";
// Where a host's rename can't replace a file, the name each data file
// steps aside to while its converted file takes its name.
inline constexpr std::array<const char*, 4> kBackupFileNames = {"ZAVBBS.$B1", "ZAVAREAS.$B1", "ZAVCOMP.$B1",
                                                                "ZAVPASS.$B1"};
// The names --backup keeps each data file's Beta 1 original under.
inline constexpr std::array<const char*, 4> kOriginalFileNames = {"ZAVBBS.B1", "ZAVAREAS.B1", "ZAVCOMP.B1",
                                                                  "ZAVPASS.B1"};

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
  // By data file: the regular file its name leads to, links followed,
  // writable or not; empty where it leads to none.
  std::array<std::string, 4> dataFiles;
  std::set<std::string> converted;    // data files replaced by converted content
  std::set<std::string> temporaries;  // temporary files the run makes, and removes
};

// What a run in a directory holding `input` prints, returns and leaves
// behind. Links are followed inside `input` only; a link to anything
// outside it counts as leading nowhere and is never followed.
Prediction predictRun(const Directory& input, Marker marker);

// `lines`, each followed by `end` (the conversion run's CR LF unless told),
// with a leading "■ " written as `marker`.
Bytes consoleLines(const std::vector<std::string>& lines, Marker marker, std::string_view end = "\r\n");

}  // namespace b1tob2::test
