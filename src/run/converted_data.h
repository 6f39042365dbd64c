#pragma once

#include "io/platform.h"
#include "io/record_file.h"
#include "run/data_files.h"

namespace b1tob2 {

// Whether the open data file `data` of `file` holds converted data (reads
// must succeed: a failure stops the run): a non-empty whole number of
// Beta 2 records, each with its texts within their capacities, and either
// every reserve zero or no way to read the file as Beta 1 data (a length
// of no whole number of Beta 1 records, or a Beta 1 text above its
// capacity). Its length alone rules most Beta 1 files out; only the others
// are read, through a handle of their own, so `data` keeps its position.
bool holdsOnlyBeta2Records(Platform& platform, const DataFile& file, RecordFile& data);

}  // namespace b1tob2
