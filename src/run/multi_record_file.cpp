#include <functional>
#include <vector>

#include "io/runtime_stop.h"
#include "run/conversion_run.h"

namespace b1tob2 {

void ConversionRun::convertMultiRecordFile(const FileConversion& entry) {
  RecordFile data(platform_);
  do {
    if (!openDataFile(entry, data)) return;
    // Converting converted records again would garble them.
    if (holdsOnlyBeta2Records(entry, data)) {
      console_.status("Already Converted!");
      mustSucceed(platform_, data.close(), {data.name(), "close"});
      return;
    }
  } while (!lockDirectoryOf(data));

  RecordFile temporary(platform_);
  createTemporaryFile(entry, data, temporary);
  for (;;) {
    bool end = false;
    mustSucceed(platform_, data.atEnd(end), {data.name(), "read"});
    if (end) break;
    const IoError read = data.readRecord(entry.beta1Buffer);
    if (readHitEnd(data, read)) {
      // A trailing part shorter than a record: reported, not carried over.
      console_.status("Already Converted!");
      continue;
    }
    mustSucceed(platform_, read, {data.name(), "read"});  // a device error stops before any replacement
    entry.mapper(entry.beta1Buffer, entry.beta2Buffer);
    mustSucceed(platform_, temporary.writeRecord(entry.beta2Buffer), {temporary.name(), "write"});
  }

  std::uint32_t converted = 0;
  mustSucceed(platform_, temporary.recordCount(converted), {temporary.name(), "write"});
  if (converted != 0) {
    replaceDataFile(entry, data, temporary);
    return;
  }
  // Nothing converted: the data file stays exactly as it was.
  mustSucceed(platform_, temporary.close(), {temporary.name(), "close"});
  mustSucceed(platform_, temporary.remove(), {temporary.name(), "remove"});
  setStopTemporary(platform_, nullptr);
  mustSucceed(platform_, data.close(), {data.name(), "close"});
}

bool ConversionRun::holdsOnlyBeta2Records(const FileConversion& entry, RecordFile& data) {
  std::uint64_t length = 0;
  mustSucceed(platform_, data.length(length), {data.name(), "read"});
  // Only a non-empty whole number of Beta 2 records can be converted data.
  if (length == 0 || length % entry.beta2.length != 0) return false;
  bool reservesZero = true;
  const bool textsFitBeta2 = everyRecord(data, entry.beta2, [&](std::span<const std::uint8_t> record) {
    reservesZero = reservesZero && reserveIsZero(entry.beta2, record);
    return textsFit(entry.beta2, record);
  });
  if (!textsFitBeta2) return false;
  // A reserve written by a later program still leaves converted data, unless
  // the file reads as Beta 1 data just as well.
  if (reservesZero || length % entry.beta1.length != 0) return true;
  return !everyRecord(data, entry.beta1, [&](std::span<const std::uint8_t> record) {
    return textsFit(entry.beta1, record);
  });
}

bool ConversionRun::everyRecord(const RecordFile& data, const LayoutView& layout,
                                const std::function<bool(std::span<const std::uint8_t>)>& holds) {
  RecordFile file(platform_);
  bool writable = false;
  mustSucceed(platform_, file.openForReading(data.name(), layout.length, writable), {data.name(), "open"});
  // A scratch record: the entry's buffers must stay as the run left them.
  std::vector<std::uint8_t> record(layout.length);
  bool all = true;
  for (;;) {
    bool end = false;
    mustSucceed(platform_, file.atEnd(end), {file.name(), "read"});
    if (end || !all) break;
    mustSucceed(platform_, file.readRecord(record), {file.name(), "read"});  // whole records only, so no short read
    all = holds(record);
  }
  mustSucceed(platform_, file.close(), {file.name(), "close"});
  return all;
}

}  // namespace b1tob2
