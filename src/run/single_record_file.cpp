#include "io/runtime_stop.h"
#include "run/conversion_run.h"

namespace b1tob2 {

void ConversionRun::convertSingleRecordFile(const FileConversion& entry) {
  RecordFile data(platform_);
  do {
    if (!openDataFile(entry, data)) return;
    const IoError read = data.readRecord(entry.beta1Buffer);
    StepFailures stopAtOnce(platform_);
    if (readHitEnd(data, read, stopAtOnce)) {
      console_.status("Already Converted!");
      mustSucceed(platform_, data.close(), {data.name(), "close"});
      return;
    }
    mustSucceed(platform_, read, {data.name(), "read"});  // a device error is no proof of conversion
  } while (!lockDirectoryOf(data));

  // Only the first record counts; whatever follows it is dropped.
  applyFieldMoves(entry.moves, entry.beta1Buffer, entry.beta2Buffer);
  RecordFile temporary(platform_);
  createTemporaryFile(entry, data, temporary);
  mustSucceed(platform_, temporary.writeRecord(entry.beta2Buffer), {temporary.name(), "write"});
  replaceDataFile(entry, data, temporary);
}

}  // namespace b1tob2
