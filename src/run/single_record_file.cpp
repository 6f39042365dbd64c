#include "io/runtime_stop.h"
#include "run/conversion_run.h"

namespace b1tob2 {

void ConversionRun::convertSingleRecordFile(const FileConversion& entry) {
  FileLock lock(platform_);  // held until the replacement is durable
  RecordFile data(platform_);
  if (!openDataFile(entry, lock, data)) return;

  const IoError read = data.readRecord(entry.beta1Buffer);
  if (readHitEnd(data, read)) {
    console_.status("Already Converted!");
    mustSucceed(platform_, data.close());
    return;
  }
  mustSucceed(platform_, read);  // a device error is no proof of conversion

  // Only the first record counts; whatever follows it is dropped.
  entry.mapper(entry.beta1Buffer, entry.beta2Buffer);
  RecordFile temporary(platform_);
  createTemporaryFile(entry, data, temporary);
  mustSucceed(platform_, temporary.writeRecord(entry.beta2Buffer));
  replaceDataFile(entry, data, temporary);
}

}  // namespace b1tob2
