#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// The name of the commit record a run keeps in its working directory while
// it puts its converted files in place.
inline constexpr std::string_view kCommitRecordName = "B1TOB2.CMT";

// One replacement a commit record names: which data file (its place in
// the run's order), the directory its links lead to (by identity), the
// data file's name there and what it was when the run committed (which
// file, its length and modification time), the temporary file that
// replaces it (which file, its length and modification time: a file put
// under its name anew may get the same number), and whether its original
// is kept (--backup).
struct CommitEntry {
  std::size_t file = 0;
  std::uint64_t directoryDevice = 0;
  std::uint64_t directoryFile = 0;
  std::string dataName;
  FileState data;  // file, length and modified count
  std::string temporaryName;
  FileState temporary;  // device, file, length and modified count
  bool keepOriginal = false;
};

// What a commit record holds: up to one replacement per data file, in the
// run's order. A record is whole only with its last line: one cut short by
// a stop or a power cut before it was durable commits nothing.
struct CommitRecord {
  std::array<CommitEntry, 4> entries;
  std::size_t count = 0;
};

// The record as a file holds it: a first line "B1TOB2 COMMIT", one line
// per entry of '/'-separated fields (no name holds a '/'), and "END".
std::string recordText(const CommitRecord& record);
// Reads `text` into `record`: its count and the entries the text holds
// (those after them stay as they are); false when it is no whole record.
bool parseRecord(std::string_view text, CommitRecord& record);

}  // namespace b1tob2
