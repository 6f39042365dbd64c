#include "run/converted_data.h"

#include <memory>
#include <span>

#include "run/runtime_stop.h"

namespace b1tob2 {
namespace {

// What the records of a file say, read in one layout.
struct RecordScan {
  bool textsFit = true;      // every text within its capacity
  bool reservesZero = true;  // every reserve 0, as far as read
};

// Reads the records of `layout` in the file `data` names, through a
// handle of its own (must succeed), up to the first whose texts don't fit.
// The handle must give that very file: another one under its name now is
// a change of the data file.
RecordScan scanRecords(Platform& platform, const RecordFile& data, const LayoutView& layout) {
  RecordFile file(platform);
  bool writable = false;
  mustSucceed(platform, file.openForReading(data.directory(), data.entryName(), layout.length, writable), data, "open");
  if (!file.openedState().sameFile(data.openedState())) stopRun(platform, kDataFileChanged, {data.name(), "read"});
  // A scratch record: the run's buffers must stay as the run left them.
  // Every byte is read before it is looked at: no need to clear it.
  const std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(layout.length);
  const std::span<std::uint8_t> record(buffer.get(), layout.length);
  RecordScan scan;
  for (;;) {
    bool end = false;
    mustSucceed(platform, file.atEnd(end), file, "read");
    if (end || !scan.textsFit) break;
    mustSucceed(platform, file.readRecord(record), file, "read");  // whole records only, so no short read
    scan.textsFit = textsFit(layout, record);
    scan.reservesZero = scan.reservesZero && reserveIsZero(layout, record);
  }
  mustSucceed(platform, file.close(), file, "close");
  return scan;
}

}  // namespace

bool holdsOnlyBeta2Records(Platform& platform, const DataFile& file, RecordFile& data) {
  std::uint64_t length = 0;
  mustSucceed(platform, data.length(length), data, "read");
  // Only a non-empty whole number of Beta 2 records can be converted data.
  if (length == 0 || length % file.beta2.length != 0) return false;
  const RecordScan asBeta2 = scanRecords(platform, data, file.beta2);
  if (!asBeta2.textsFit) return false;
  // A reserve written by a later program still leaves converted data, unless
  // the file reads as Beta 1 data just as well.
  if (asBeta2.reservesZero || length % file.beta1.length != 0) return true;
  return !scanRecords(platform, data, file.beta1).textsFit;
}

}  // namespace b1tob2
