#include <functional>
#include <vector>

#include "io/runtime_stop.h"
#include "run/conversion_run.h"
#include "run/data_file_names.h"

#if B1TOB2_PASS_AHEAD
#include <system_error>
#endif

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
#if B1TOB2_PASS_AHEAD
  // ZAVPASS.DAT may convert meanwhile, under the lock just taken, now that
  // the removal of what stood under this temporary name (a link of it,
  // maybe) is behind.
  std::uint32_t records = 0;
  if (entry.name == table_[1].name && data.recordCount(records) == kOk) {
    startPassAhead(std::uint64_t{records} * entry.beta2.length);
  }
#endif
  StepFailures stopAtOnce(platform_);
  bool trailing = false;
  (void)convertRecords(entry, data, temporary, trailing, stopAtOnce);
  // A trailing part shorter than a record: reported, not carried over.
  if (trailing) console_.status("Already Converted!");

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

bool ConversionRun::convertRecords(const FileConversion& entry, RecordFile& data, RecordFile& temporary,
                                   bool& trailing, StepFailures& failures) {
  while (!failures.halted()) {
    bool end = false;
    if (!failures.succeeded(data.atEnd(end), {data.name(), "read"})) return false;
    if (end) return true;
    const IoError read = data.readRecord(entry.beta1Buffer);
    if (readHitEnd(data, read, failures)) {
      trailing = !failures.halted();
      continue;
    }
    // A device error stops before any replacement.
    if (!failures.succeeded(read, {data.name(), "read"})) return false;
    applyFieldMoves(entry.moves, entry.beta1Buffer, entry.beta2Buffer);
    if (!failures.succeeded(temporary.writeRecord(entry.beta2Buffer), {temporary.name(), "write"})) return false;
  }
  return false;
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

#if B1TOB2_PASS_AHEAD
bool ConversionRun::roomForBoth(std::uint64_t areasConverted, std::uint64_t passConverted) {
  // Beside both originals and ZAVCOMP.DAT's record: where the disk can't
  // hold that, ZAVPASS.DAT converts in turn, in the room the original of
  // ZAVAREAS.DAT gives back.
  std::uint64_t free = 0;
  std::uint64_t unit = 0;
  if (platform_.freeSpace(".", free, unit) != kOk) return false;
  return free >= inBlocks(areasConverted, unit) + inBlocks(passConverted, unit) +
                     inBlocks(table_[2].beta2.length, unit);
}

void ConversionRun::startPassAhead(std::uint64_t areasConverted) {
  const FileConversion& entry = table_[3];
  // Anything but a plain file in the working directory that the run may
  // replace, under the lock it holds, is met at the file's turn: a backup
  // to put right, a kept original, a link, a file not there or not open to
  // it, data that may be converted already, a file under the temporary
  // name, too little room, any failure.
  if (inTurn_ || !platform_.renamesOver() || !locks_.holds(".")) return;
  std::string found;
  if (findDataFile(platform_, entry.backupFileName, found) != kOk || !found.empty()) return;
  // A kept original already there is refused, or put right, at its turn.
  FileState kept;
  if (keepOriginals_ && platform_.fileStateOf(std::string(originalNameOf(entry)), kept) != kFileNotFound) return;
  if (findDataFile(platform_, entry.name, found) != kOk || found.empty()) return;
  std::string path;
  std::string refusal;
  if (platform_.resolveLinks(found, path, refusal) != kOk || path != found) return;
  // Nothing under a temporary name the run has yet to clear: a link of
  // ZAVPASS.DAT there would change it, once open, when the run removes it.
  for (const std::string_view temporaryName : {table_[2].temporaryFileName, entry.temporaryFileName}) {
    bool standing = true;
    if (platform_.lookUp(std::string(temporaryName), standing) != kOk || standing) return;
  }
  auto ahead = std::make_unique<PassAhead>(platform_);
  std::uint64_t length = 0;
  bool keepable = false;
  std::string owner;
  if (ahead->data.openExisting(path, entry.beta1.length) != kOk || ahead->data.length(length) != kOk ||
      length < entry.beta1.length || length % entry.beta2.length == 0 ||
      ahead->data.attributesKeepable(keepable, owner) != kOk || !keepable) {
    return;
  }
  const std::uint64_t passConverted = length / entry.beta1.length * entry.beta2.length;
  if (!roomForBoth(areasConverted, passConverted)) return;
  const std::string name(entry.temporaryFileName);
  const IoError created =
      ahead->temporary.create(name, entry.beta2.length, [&] { setInterruptTemporary(platform_, name, 1); });
  if (created != kOk) {
    setInterruptTemporary(platform_, std::string(), 1);
    return;
  }
  setStopTemporary(platform_, &ahead->temporary, 1);
  bool started = ahead->data.renoteChangeTime() == kOk;
  if (started) {
    // The thread starts without the ending signals: they go to this one.
    platform_.holdEndingSignals(true);
    try {
      ahead->worker = std::jthread([this, &job = *ahead](std::stop_token stop) {
        StepFailures keep(platform_, job.kept, std::move(stop));
        job.durable = convertRecords(job.entry, job.data, job.temporary, job.trailing, keep) &&
                      makeDurable(job.data, job.temporary, job.notKept, keep);
      });
    } catch (const std::system_error&) {
      started = false;
    }
    platform_.holdEndingSignals(false);
  }
  if (!started) {
    setStopTemporary(platform_, nullptr, 1);
    ahead->temporary.discard();
    return;
  }
  setStopWorker(ahead.get());
  passAhead_ = std::move(ahead);
}

bool ConversionRun::finishPassAhead(const FileConversion& entry) {
  if (!passAhead_ || entry.name != table_[3].name) return false;
  passAhead_->worker.join();
  setStopWorker(nullptr);
  PassAhead& ahead = *passAhead_;
  // What the conversion printed, and where it stopped, as at this turn.
  if (ahead.trailing) console_.status("Already Converted!");
  if (ahead.kept.error != kOk) raiseKept(platform_, ahead.kept);
  putInPlace(entry, ahead.data, ahead.temporary, 1, ahead.notKept);
  passAhead_.reset();
  return true;
}
#endif

ConversionRun::~ConversionRun() = default;

}  // namespace b1tob2
