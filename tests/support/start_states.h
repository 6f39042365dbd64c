#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "support/in_process_run.h"

namespace b1tob2::test {

// The four data files, in the order a run converts them.
inline constexpr std::array<const char*, 4> kDataFiles = {"ZAVBBS.DAT", "ZAVAREAS.DAT",
                                                           "ZAVCOMP.DAT", "ZAVPASS.DAT"};

// Beta 1 files of varied content: random bytes, so every field kind and
// every text length (also above capacity) occurs. The same on every call.
Snapshot beta1DataSet();

// Start states for whole-run checks, each with what it is: plain Beta 1
// data; Beta 1 data with trailing fragments, a stale temporary file and a
// too-short one-record file; Beta 1 data whose many-record files span
// several I/O blocks, read and written; and a directory that is already
// converted.
std::vector<std::pair<std::string, Snapshot>> sweepStartStates();

}  // namespace b1tob2::test
