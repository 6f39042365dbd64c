// The run (conversion_run.h), in three divisions:
//  - the run: its order of the data files, and its plan;
//  - each file's turn: what the plan found, carried out, and the two
//    conversions, of a one-record file and of a many-record file;
//  - the replacement's first steps, which the transaction (transaction.h)
//    ends.
// A data file is replaced by its converted file in the one protocol every
// conversion goes through, step by step in the order of its host calls,
// each as the plan made under the run's locks found it (the owner
// keepable, the lock of the directory held):
//  1. what a stop between the steps of an earlier replacement left is put
//     right (Transaction::recoverBackup), then the data file is opened
//     where the plan found it, by the directory's handle, and checked to be
//     the very file the plan found (openAsPlanned);
//  2. the temporary file created new and private beside it, after what
//     stood under its name was removed (createTemporaryFile);
//  3. every record written, the data file's attributes given, then synced
//     (makeDurable); the files stay open for the commit (a Replacement);
//  4. at the commit: the temporary file checked to be the run's own and the
//     data file unchanged, both closed; with --backup the data file given
//     its kept original's name as a second name; the temporary file renamed
//     over the data file, or the data file stepped aside first where no
//     rename replaces a file; the replaced file released once its rename is
//     durable (Transaction).
// ZAVPASS.DAT may go through steps 2 and 3 on a second thread
// (pass_ahead.cpp).
#include "run/conversion_run.h"

#include "run/converted_data.h"
#include "run/runtime_stop.h"

#if B1TOB2_PASS_AHEAD
#include "run/pass_ahead.h"
#endif

namespace b1tob2 {

namespace {

constexpr std::string_view kTitle = "Beta 1 to Beta 2 Conversion";
constexpr std::string_view kAlreadyConverted = "Already Converted!";
constexpr std::string_view kNotFound = "File not Found";
constexpr std::string_view kOneAtATime =
    "the disk can't hold every converted file at once: each is put in place at its turn, and a stop leaves those "
    "before it converted";

}  // namespace

// -- The run --

ConversionRun::ConversionRun(Platform& platform, bool keepOriginals)
    : work_(platform, keepOriginals),
      platform_(platform),
      console_(work_.console),
      transaction_(work_.transaction),
      keepOriginals_(keepOriginals) {}

ConversionRun::~ConversionRun() = default;

int ConversionRun::run() {
  console_.line(kTitle);
  console_.line({});
  // What a stopped run committed is put in place before anything else.
  transaction_.recover();
  planConversion();
  if (oneAtATime_) console_.note(kOneAtATime);
  for (const FileConversion& entry : work_.table) {
    console_.status(filled("Converting %1", {entry.name}));
#if B1TOB2_PASS_AHEAD
    if (finishPassAhead(entry)) continue;
#endif
    convertAtItsTurn(entry, plan_.files[slotOf(entry)]);
  }
  transaction_.commit();
  transaction_.end();
  return 0;
}

void ConversionRun::planConversion() {
  plan_ = work_.planner.conversion(transaction_.heldLocks());
  // A stop foreseen without waiting for another run comes before any lock
  // is taken; else the plan is made again under the locks.
  if (plan_.waits || plan_.stopsAt() == plan_.files.size()) {
    transaction_.holdLocksOf(plan_, work_.planner, &Planner::conversion);
  }
  if (const std::size_t stop = plan_.stopsAt(); stop != plan_.files.size()) {
    stopAsForeseen(platform_, console_, plan_.files[stop].stop);
  }
  oneAtATime_ = plan_.oneAtATime;
}

// -- Each file's turn --

void ConversionRun::convertAtItsTurn(const FileConversion& entry, const FilePlan& planned) {
  // What a stopped replacement left is put right first, where the plan
  // found it: no other file is looked for again.
  if (planned.recovers) transaction_.recoverBackup(entry);
  switch (planned.turn) {
    case FilePlan::Turn::kMissing:
      if (!planned.note.empty()) console_.note(planned.note);
      reportNotOpened(entry, planned.dataPath, kFileNotFound);
      return;
    case FilePlan::Turn::kNoRecord:
      if (planned.temporaryLeft) removeLeftOver(entry, planned);
      if (planned.state.length == 0) return;
      [[fallthrough]];  // a part of a record, not carried over
    case FilePlan::Turn::kConverted: console_.status(kAlreadyConverted); return;
    case FilePlan::Turn::kNotOpen:  // the run's own open says why, in the host's words
    case FilePlan::Turn::kConvert: break;
  }
  Replacement& replacement = transaction_.replacement(slotOf(entry));
  RecordFile& data = replacement.data;
  if (!openAsPlanned(entry, planned, data)) return;
  // Anything but the very file the plan found to convert is left to the
  // next run: one not open to the run then has changed since, too. Where
  // a file is known by its path (DOS), a backup renamed back has the
  // identity of its new name: its length and time still tell.
  const FileState& now = data.openedState();
  if (planned.turn != FilePlan::Turn::kConvert || (!planned.renamedBack && !now.sameFile(planned.state)) ||
      now.length != planned.state.length || now.modified != planned.state.modified) {
    mustSucceed(platform_, kDataFileChanged, data, "open");
  }
  StepFailures stopAtOnce(platform_);
  if (entry.kind == FileKind::kOneRecord) {
    // Only the first record counts; whatever follows it is dropped. The
    // plan found a whole one: a short read finds the file cut since.
    const IoError read = data.readRecord(entry.beta1Buffer);
    (void)readHitEnd(data, read, stopAtOnce);
    mustSucceed(platform_, read, data, "read");  // a device error is no proof of conversion
    applyFieldMoves(entry.moves, entry.beta1Buffer, entry.beta2Buffer);
    createTemporaryFile(entry, replacement);
    mustSucceed(platform_, replacement.temporary.writeRecord(entry.beta2Buffer), replacement.temporary, "write");
  } else {
    createTemporaryFile(entry, replacement);
#if B1TOB2_PASS_AHEAD
    // ZAVPASS.DAT may convert meanwhile, under the lock the run holds, now
    // that the removal of what stood under this temporary name (a link of
    // it, maybe) is behind.
    if (entry.name == kDataFiles[1].name) startPassAhead();
#endif
    bool trailing = false;
    (void)convertRecords(entry, replacement, trailing, stopAtOnce);
    // A trailing part shorter than a record: reported, not carried over.
    if (trailing) console_.status(kAlreadyConverted);
  }
  finishReplacement(entry, replacement);
}

bool ConversionRun::openAsPlanned(const FileConversion& entry, const FilePlan& planned, RecordFile& data) {
  const IoError error = data.openExisting(*planned.directory, planned.dataName, entry.beta1.length);
  if (error == kOk) return true;
  if (error == kAccessDenied) noteLeftAsItIs(planned);  // the open was refused, not the look-up of the links
  reportNotOpened(entry, planned.dataPath, error);
  return false;
}

void ConversionRun::reportNotOpened(const FileConversion& entry, const std::string& name, IoError error) {
  // Only a file that isn't there, or isn't open to both reading and
  // writing, counts as not found; any other failure is no answer at all.
  if (error != kFileNotFound && error != kPathNotFound && error != kAccessDenied) {
    stopRun(platform_, error, {name.empty() ? entry.name : std::string_view(name), "open"});
  }
  if (entry.reportMissing) console_.status(kNotFound);
}

void ConversionRun::noteLeftAsItIs(const FilePlan& planned) {
  // The host's words for the failed open, before the look that follows
  // can replace them.
  const std::string why = platform_.errorText(kAccessDenied);
  OsHandle handle = kNoHandle;
  bool writable = true;
  const bool readOnly =
      platform_.openForReading(planned.directory->handle(), planned.dataName, handle, writable) == kOk && !writable;
  if (handle != kNoHandle) (void)platform_.close(handle);
  console_.note(filled(readOnly ? "%1: read-only: left in the Beta 1 layout"
                                : "%1: can't open: %2: left in the Beta 1 layout",
                       {planned.dataPath, why}));
}

void ConversionRun::removeLeftOver(const FileConversion& entry, const FilePlan& planned) {
  const Directory& directory = *planned.directory;
  const std::string_view name = entry.temporaryFileName;
  const IoError error = platform_.remove(directory.handle(), std::string(name));
  if (error != kFileNotFound) mustSucceed(platform_, error, directory, name, "remove");
}

bool ConversionRun::convertRecords(const FileConversion& entry, Replacement& replacement, bool& trailing,
                                   StepFailures& failures) {
  RecordFile& data = replacement.data;
  while (!failures.halted()) {
    bool end = false;
    if (!failures.succeeded(data.atEnd(end), data, "read")) return false;
    if (end) return true;
    const IoError read = data.readRecord(entry.beta1Buffer);
    if (readHitEnd(data, read, failures)) {
      trailing = !failures.halted();
      continue;
    }
    // A device error stops before any replacement.
    if (!failures.succeeded(read, data, "read")) return false;
    applyFieldMoves(entry.moves, entry.beta1Buffer, entry.beta2Buffer);
    if (!failures.succeeded(replacement.temporary.writeRecord(entry.beta2Buffer), replacement.temporary, "write")) {
      return false;
    }
  }
  return false;
}

bool ConversionRun::readHitEnd(RecordFile& data, IoError read, StepFailures& failures) {
  if (read != kShortRead) return false;
  bool end = false;
  // Short before the end it had at open, the file was cut meanwhile.
  if (failures.succeeded(data.atEnd(end), data, "read")) {
    (void)failures.succeeded(end ? kOk : kDataFileChanged, data, "read");
  }
  return true;
}

// -- The replacement's first steps --

void ConversionRun::createTemporaryFile(const FileConversion& entry, Replacement& replacement) {
  RecordFile& data = replacement.data;
  if (keepOriginals_) transaction_.refuseOverKeptOriginal(entry, data);
  const Directory& directory = data.directory();  // where the plan found the data file
  const std::string_view name = entry.temporaryFileName;
  mustSucceed(platform_,
              transaction_.createTemporary(slotOf(entry), directory, name, entry.beta2.length, replacement.temporary),
              directory, name, "create");
  // What stood under the temporary name may have been a link of the data
  // file itself.
  mustSucceed(platform_, data.renoteChangeTime(), data, "look up");
}

void ConversionRun::finishReplacement(const FileConversion& entry, Replacement& replacement) {
  StepFailures stopAtOnce(platform_);
  (void)makeDurable(replacement, stopAtOnce);
  replacement.done = true;
  if (oneAtATime_) {
    transaction_.putInPlace(slotOf(entry));
    return;
  }
  // Left open for the commit, without the blocks the files read and wrote.
  replacement.data.releaseBlock();
  replacement.temporary.releaseBlock();
}

bool ConversionRun::makeDurable(Replacement& replacement, StepFailures& failures) {
  RecordFile& data = replacement.data;
  RecordFile& temporary = replacement.temporary;
  // Every record handed to the host.
  if (!failures.succeeded(temporary.flush(), temporary, "write")) return false;
  const IoError copied = temporary.copyAttributesFrom(data, replacement.notKept);
  if (copied == kAccessDenied && !replacement.notKept.empty()) return false;
  if (!failures.succeeded(copied, temporary, "give it the owner and permissions of", data.entryName())) return false;
  return failures.succeeded(temporary.sync(), temporary, "sync");  // data and attributes, before the rename
}

}  // namespace b1tob2
