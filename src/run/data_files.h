#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "layouts/area_record.h"
#include "layouts/bbs_record.h"
#include "layouts/comp_record.h"
#include "layouts/pass_record.h"
#include "layouts/record_layout.h"

namespace b1tob2 {

enum class FileKind : std::uint8_t { kOneRecord, kManyRecords };

// What the tool knows of one data file: each fact once, for the run, its
// check and the format documents alike.
struct DataFile {
  std::string_view name;        // as the host application names it
  std::string_view recordName;  // what a record holds, for the documents
  FileKind kind;
  LayoutView beta1;                    // the data file is read in its records
  LayoutView beta2;                    // the converted file is written in its records
  std::span<const FieldMove> moves;    // how applyFieldMoves builds a Beta 2 record
  std::string_view temporaryFileName;  // collects the Beta 2 records
  std::string_view backupFileName;     // holds the data file while it is replaced,
                                       // where no rename replaces a file (DOS)
  std::string_view originalFileName;   // keeps the Beta 1 original with --backup
  bool reportMissing;                  // "File not Found" when it can't be opened
};

// The four data files, in the order a run converts them.
inline constexpr std::array<DataFile, 4> kDataFiles = {{
    {.name = "ZAVBBS.DAT",
     .recordName = "BBS record",
     .kind = FileKind::kOneRecord,
     .beta1 = viewOf(kBbsRecordBeta1),
     .beta2 = viewOf(kBbsRecordBeta2),
     .moves = kBbsMoves,
     .temporaryFileName = "ZAVBBS.$$$",
     .backupFileName = "ZAVBBS.$B1",
     .originalFileName = "ZAVBBS.B1",
     .reportMissing = false},
    {.name = "ZAVAREAS.DAT",
     .recordName = "area record",
     .kind = FileKind::kManyRecords,
     .beta1 = viewOf(kAreaRecordBeta1),
     .beta2 = viewOf(kAreaRecordBeta2),
     .moves = kAreaMoves,
     .temporaryFileName = "ZAVAREAS.$$$",
     .backupFileName = "ZAVAREAS.$B1",
     .originalFileName = "ZAVAREAS.B1",
     .reportMissing = true},
    {.name = "ZAVCOMP.DAT",
     .recordName = "COMP record",
     .kind = FileKind::kOneRecord,
     .beta1 = viewOf(kCompRecordBeta1),
     .beta2 = viewOf(kCompRecordBeta2),
     .moves = kCompMoves,
     .temporaryFileName = "ZAVCOMP.$$$",
     .backupFileName = "ZAVCOMP.$B1",
     .originalFileName = "ZAVCOMP.B1",
     .reportMissing = true},
    {.name = "ZAVPASS.DAT",
     .recordName = "PASS record",
     .kind = FileKind::kManyRecords,
     .beta1 = viewOf(kPassRecordBeta1),
     .beta2 = viewOf(kPassRecordBeta2),
     .moves = kPassMoves,
     .temporaryFileName = "ZAVNODE.$$$",
     .backupFileName = "ZAVPASS.$B1",
     .originalFileName = "ZAVPASS.B1",
     .reportMissing = true},
}};

// The place of `file` in the run's order (of kDataFiles): its stop slot.
constexpr std::size_t slotOf(const DataFile& file) {
  std::size_t slot = 0;
  while (slot + 1 < kDataFiles.size() && kDataFiles[slot].name != file.name) ++slot;
  return slot;
}

}  // namespace b1tob2
