#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/directory.h"
#include "io/platform.h"
#include "run/console.h"
#include "run/data_files.h"
#include "run/planner.h"
#include "run/transaction.h"

namespace b1tob2 {

// The record buffers of the whole run, each data file's Beta 1 buffer and
// then its Beta 2 buffer, in the run's order: zero at its start and never
// cleared again, so bytes applyFieldMoves does not write (behind a text's
// length) keep what earlier records of the same file left there.
struct RecordBuffers {
  static constexpr std::size_t kLength = [] {
    std::size_t length = 0;
    for (const DataFile& file : kDataFiles) length += file.beta1.length + file.beta2.length;
    return length;
  }();
  std::array<std::uint8_t, kLength> bytes{};
};

// What a run, its check and --restore work on, in the working directory:
// the console, the directories opened (links followed), the data files in
// the run's order with their record buffers, the planner that looks at
// them and the transaction that changes them. `keepOriginals`: for a run
// with --backup.
struct Workspace {
  Workspace(Platform& host, bool keepOriginals);

  Platform& platform;
  Console console;
  OpenDirectories directories;  // before the transaction, whose locks release through them
  Transaction transaction;
  RecordBuffers buffers;
  std::array<FileConversion, 4> table;  // over buffers
  Planner planner;                      // over table and directories
};

}  // namespace b1tob2
