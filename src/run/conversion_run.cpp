// The run: its order of the data files and the two conversions, of a
// one-record file and of a many-record file. How a converted file takes
// the data file's place is replacement.cpp's.
#include "run/conversion_run.h"

#include "run/converted_data.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

namespace {

constexpr std::string_view kTitle = "Beta 1 to Beta 2 Conversion";
constexpr std::string_view kAlreadyConverted = "Already Converted!";
constexpr std::string_view kOneAtATime =
    "the disk can't hold every converted file at once: each is put in place at its turn, and a stop leaves those "
    "before it converted";

// The run's table: each data file in the run's order, with its buffers
// cut in turn from `buffers`.
std::array<FileConversion, 4> tableOver(RecordBuffers& buffers) {
  std::uint8_t* next = buffers.bytes.data();
  const auto cut = [&next](const DataFile& file) {
    std::uint8_t* const beta1 = next;
    next += file.beta1.length + file.beta2.length;
    return FileConversion{file, {beta1, file.beta1.length}, {beta1 + file.beta1.length, file.beta2.length}};
  };
  return {cut(kDataFiles[0]), cut(kDataFiles[1]), cut(kDataFiles[2]), cut(kDataFiles[3])};
}

}  // namespace

ConversionRun::ConversionRun(Platform& platform, bool keepOriginals)
    : platform_(platform),
      keepOriginals_(keepOriginals),
      console_(platform),
      directories_(platform),
      locks_(platform, console_),
      table_(tableOver(buffers_)),
      planner_(platform, directories_, table_, keepOriginals) {}

int ConversionRun::run() {
  console_.line(kTitle);
  console_.line({});
  // A lock a killed run of this machine left goes even when nothing is
  // left to convert, so that it can't stop a run of another machine later.
  locks_.removeStaleIn(working());
  // What a stopped run committed is put in place before anything else.
  finishCommitted();
  planConversion();
  if (oneAtATime_) console_.note(kOneAtATime);
  for (const FileConversion& entry : table_) {
    console_.status(filled("Converting %1", {entry.name}));
#if B1TOB2_PASS_AHEAD
    if (finishPassAhead(entry)) continue;
#endif
    convertAtItsTurn(entry, plan_.files[slotOf(entry)]);
  }
  commit();
  locks_.releaseAll();
  return 0;
}

void ConversionRun::planConversion() {
  makePlan(plan_, &Planner::conversion, heldLocks());
  // A stop foreseen without waiting for another run comes before any lock
  // is taken; else the plan is made again under the locks.
  if (plan_.waits || plan_.stopsAt() == plan_.files.size()) holdLocksOf(plan_, &Planner::conversion);
  if (const std::size_t stop = plan_.stopsAt(); stop != plan_.files.size()) {
    stopAsForeseen(platform_, console_, plan_.files[stop].stop);
  }
  oneAtATime_ = plan_.oneAtATime;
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
    makePlan(planned, make, held | missing);
  }
}

void ConversionRun::makePlan(Plan& plan, Plan (Planner::*make)(unsigned), unsigned held) {
  plan = (planner_.*make)(held);
}

void ConversionRun::convertAtItsTurn(const FileConversion& entry, const FilePlan& planned) {
  // What a stopped replacement left is put right first, where the plan
  // found it: no other file is looked for again.
  if (planned.recovers) recoverBackup(entry);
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
  Job& job = newJob(entry);
  RecordFile& data = job.data;
  RecordFile& temporary = job.temporary;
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
    if (trailing) console_.status(kAlreadyConverted);
  }
  replaceDataFile(entry, job);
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
