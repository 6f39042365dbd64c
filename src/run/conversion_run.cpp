// The run: its order of the data files and the two conversions, of a
// one-record file and of a many-record file. How a converted file takes
// the data file's place is replacement.cpp's.
#include "run/conversion_run.h"

#include "run/converted_data.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

ConversionRun::ConversionRun(Platform& platform, bool keepOriginals)
    : platform_(platform),
      keepOriginals_(keepOriginals),
      console_(platform),
      directories_(platform),
      locks_(platform, console_),
      buffers_{},
      planner_(platform, directories_, table_, keepOriginals) {
  // Filled in a loop: four copies of the table written out take the DOS
  // code segment room it lacks.
  const std::span<std::uint8_t> buffers[] = {buffers_.bbsBeta1,  buffers_.bbsBeta2,  buffers_.areaBeta1,
                                             buffers_.areaBeta2, buffers_.compBeta1, buffers_.compBeta2,
                                             buffers_.passBeta1, buffers_.passBeta2};
  for (std::size_t i = 0; i < table_.size(); ++i) table_[i] = {kDataFiles[i], buffers[2 * i], buffers[2 * i + 1]};
}

int ConversionRun::run() {
  console_.line("Beta 1 to Beta 2 Conversion");
  console_.line("");
  // A lock a killed run of this machine left goes even when nothing is
  // left to convert, so that it can't stop a run of another machine later.
  locks_.removeStaleIn(working());
  // What a stopped run committed is put in place before anything else.
  finishCommitted();
  Plan planned = planner_.conversion(heldLocks());
  // A stop foreseen without waiting for another run comes before any lock
  // is taken; else the plan is made again under the locks.
  if (planned.waits || planned.stopsAt() == planned.files.size()) holdLocksOf(planned, &Planner::conversion);
  if (const std::size_t stop = planned.stopsAt(); stop != planned.files.size()) {
    stopAsForeseen(platform_, console_, planned.files[stop].stop);
  }
  oneAtATime_ = planned.oneAtATime;
  plan_ = std::move(planned);
  if (oneAtATime_) {
    console_.note(
        "the disk can't hold every converted file at once: each is put in place at its turn, and a stop "
        "leaves those before it converted");
  }
  for (const FileConversion& entry : table_) {
    console_.status("Converting " + std::string(entry.name));
#if B1TOB2_PASS_AHEAD
    if (finishPassAhead(entry)) continue;
#endif
    convertAtItsTurn(entry, plan_.files[slotOf(entry)]);
  }
  commit();
  locks_.releaseAll();
  return 0;
}

unsigned ConversionRun::heldLocks() {
  unsigned held = 0;
  for (std::size_t i = 0; i < directories_.count(); ++i) {
    if (locks_.holds(directories_.at(i))) held |= 1u << i;
  }
  return held;
}

void ConversionRun::holdLocksOf(Plan& planned, Plan (Planner::*make)(unsigned)) {
  for (;;) {
    const unsigned held = heldLocks();
    const unsigned missing = planned.locks & ~held;
    if (missing == 0) break;
    // Taken in the order of the run's directories; the plan is made again
    // under them, as another run may have changed what it found.
    for (std::size_t i = 0; i < directories_.count(); ++i) {
      if ((missing & (1u << i)) != 0) locks_.waitToHold(directories_.at(i));
    }
    planned = (planner_.*make)(held | missing);
  }
}

void ConversionRun::convertAtItsTurn(const FileConversion& entry, const FilePlan& planned) {
  // What a stopped replacement left is put right first, as the plan says.
  recoverBackup(entry);
  switch (planned.turn) {
    case FilePlan::Turn::kMissing:
      if (!planned.note.empty()) console_.note(planned.note);
      reportNotOpened(entry, planned.dataPath, kFileNotFound);
      return;
    case FilePlan::Turn::kNotOpen: {
      // The run's own open says why, in the host's words; one that
      // succeeds now finds the file changed since the plan.
      RecordFile data(platform_);
      if (openAsPlanned(entry, planned, data)) mustSucceed(platform_, kDataFileChanged, data, "open");
      return;
    }
    case FilePlan::Turn::kNoRecord:
      if (planned.temporaryLeft) removeLeftOver(entry, planned);
      if (planned.state.length == 0) return;
      [[fallthrough]];  // a part of a record, not carried over
    case FilePlan::Turn::kConverted: console_.status("Already Converted!"); return;
    case FilePlan::Turn::kConvert: break;
  }
  Job& job = newJob(entry);
  RecordFile& data = job.data;
  RecordFile& temporary = job.temporary;
  if (!openAsPlanned(entry, planned, data)) return;
  // Anything but the very file the plan found is left to the next run.
  const FileState& now = data.openedState();
  if (!now.sameFile(planned.state) || now.length != planned.state.length || now.modified != planned.state.modified) {
    mustSucceed(platform_, kDataFileChanged, data, "open");
  }
  StepFailures stopAtOnce(platform_);
  if (entry.kind == FileKind::kOneRecord) {
    // Only the first record counts; whatever follows it is dropped.
    const IoError read = data.readRecord(entry.beta1Buffer);
    if (readHitEnd(data, read, stopAtOnce)) {
      console_.status("Already Converted!");
      mustSucceed(platform_, data.close(), data, "close");
      return;
    }
    mustSucceed(platform_, read, data, "read");  // a device error is no proof of conversion
    applyFieldMoves(entry.moves, entry.beta1Buffer, entry.beta2Buffer);
    createTemporaryFile(entry, data, temporary);
    mustSucceed(platform_, temporary.writeRecord(entry.beta2Buffer), temporary, "write");
  } else {
    createTemporaryFile(entry, data, temporary);
#if B1TOB2_PASS_AHEAD
    // ZAVPASS.DAT may convert meanwhile, under the lock the run holds, now
    // that the removal of what stood under this temporary name (a link of
    // it, maybe) is behind.
    if (entry.name == table_[1].name) startPassAhead();
#endif
    bool trailing = false;
    (void)convertRecords(entry, data, temporary, trailing, stopAtOnce);
    // A trailing part shorter than a record: reported, not carried over.
    if (trailing) console_.status("Already Converted!");
  }
  replaceDataFile(entry, data, temporary);
}

bool ConversionRun::convertRecords(const FileConversion& entry, RecordFile& data, RecordFile& temporary, bool& trailing,
                                   StepFailures& failures) {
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
    if (!failures.succeeded(temporary.writeRecord(entry.beta2Buffer), temporary, "write")) return false;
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

ConversionRun::~ConversionRun() = default;

}  // namespace b1tob2
