// The plan: what a run (or --restore) would do now with each data file,
// made by looking alone, in the run's order.
#include "run/planner.h"

#include <array>
#include <cstdint>
#include <string>

#include "run/converted_data.h"
#include "run/data_file_names.h"
#include "run/directory_locks.h"
#include "run/runtime_stop.h"

namespace b1tob2 {
namespace {

// `a` + `b`, or UINT64_MAX where that doesn't fit: a file system that
// reports no room of its own stays without a limit.
std::uint64_t sum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string bytes(std::uint64_t count) { return filled(count == 1 ? "%1 byte" : "%1 bytes", {decimal(count)}); }

// How long the check gives a lock file that is locked but holds no line to
// get one, in pauses of about a tenth of a second: a run writes its line
// as soon as it holds the lock.
constexpr int kPausesForLine = 10;

// Ends the plan `out` of a file the run leaves as it is: its line says
// why, then what the run puts right first. False.
bool leave(FilePlan& out, const char* why, const std::string& recovery) {
  out.line += why;
  out.line += recovery;
  return false;
}

}  // namespace

// What a run has done by the time it reaches the data file the check looks
// at: the directories whose locks it holds (one bit per Directory::index),
// and the free space each file system has left after the conversions
// before.
struct Planner::Forecast {
  struct Space {
    std::uint64_t device;
    std::uint64_t free;  // with each replaced file freed before the next is written
    std::uint64_t unit;
    std::uint64_t atOnce;  // with every converted file written before any is put in place

    // `size` bytes in the whole blocks a file takes them in.
    std::uint64_t blocks(std::uint64_t size) const;
    // Both rooms with `freed` bytes given back and `taken` bytes used up,
    // none below 0.
    void change(std::uint64_t freed, std::uint64_t taken);
  };
  unsigned locked = 0;
  bool oneAtATime = false;                      // some file system can't hold them all at once
  unsigned wanted = 0;                          // held by another run: a run waits for them
  unsigned unlined = 0;                         // their lock files stayed locked without a line
  std::size_t newLocks = 0;                     // lock files made since the last file's space was counted
  std::array<Space, kMostDirectories> space{};  // no more file systems than directories
  std::size_t spaces = 0;

  // Makes `found` the room on the file system of `data`, whose free space
  // is looked up for the first file on it.
  IoError spaceOf(Platform& platform, const RecordFile& data, Space*& found);
  static unsigned bitOf(const Directory& directory) { return 1u << directory.index(); }
};

std::uint64_t Planner::Forecast::Space::blocks(std::uint64_t size) const { return inBlocks(size, unit); }

IoError Planner::Forecast::spaceOf(Platform& platform, const RecordFile& data, Space*& found) {
  const std::uint64_t device = data.openedState().device;
  for (std::size_t i = 0; i < spaces; ++i) {
    found = &space[i];
    if (found->device == device) return kOk;
  }
  // The next slot: what it holds is set once the look succeeds.
  found = &space[spaces];
  found->device = device;
  const IoError error = platform.freeSpace(data.directory().handle(), found->free, found->unit);
  if (error != kOk) return error;
  found->atOnce = found->free;
  ++spaces;
  return kOk;
}

void Planner::Forecast::Space::change(std::uint64_t freed, std::uint64_t taken) {
  for (std::uint64_t* room : {&free, &atOnce}) {
    *room = sum(*room, freed);
    *room = *room > taken ? *room - taken : 0;
  }
}

Planner::Planner(Platform& platform, OpenDirectories& directories, std::span<const FileConversion> files,
                 bool keepOriginals)
    : platform_(platform), directories_(directories), table_(files), keepOriginals_(keepOriginals) {}

const Directory& Planner::working() { return workingDirectory(platform_, directories_); }

Plan Planner::conversion(unsigned heldLocks) {
  Forecast forecast;
  forecast.locked = heldLocks;
  Plan made;
  for (std::size_t i = 0; i < table_.size(); ++i) planOf(table_[i], forecast, made.files[i]);
  made.locks = forecast.locked | forecast.wanted;
  made.waits = forecast.wanted != 0;
  made.oneAtATime = forecast.oneAtATime;
  return made;
}

bool Planner::foreseeLock(const Directory& directory, Forecast& forecast, FilePlan& held, std::string& note) {
  const unsigned bit = Forecast::bitOf(directory);
  if ((forecast.locked & bit) != 0) return true;
  const std::string shown = shownLockPathIn(directory);
  LockLook lock;
  IoError error = lookAtLock(platform_, directory, lock);
  // A run that holds its lock writes its line at once; a lock without one
  // for longer is some other program's.
  const bool waited = (forecast.unlined & bit) != 0;
  for (int paused = 0;
       error == kOk && lock.owner == LockOwner::kLive && lock.process.empty() && !waited && paused < kPausesForLine;
       ++paused) {
    platform_.pause();
    error = lookAtLock(platform_, directory, lock);
  }
  if (error != kOk) return held.lookFailed(error, directory.pathOf(kLockFileName), "read");
  const char* what = nullptr;
  switch (lock.owner) {
    case LockOwner::kLive:
      forecast.wanted |= bit;
      if (lock.process.empty()) forecast.unlined |= bit;
      if (namesARunningProcess(platform_, lock)) {
        held.add(", held by another run (pid %1): a run would wait for it", {lock.process});
      } else {
        held.add(
            ", %1 is locked by another program, not a run of this tool: a run would wait for as long as it "
            "holds it",
            {shown});
      }
      return false;
    case LockOwner::kOtherHost:
    case LockOwner::kUnreadable:
      return held.stopsWith(kAccessDenied, lockStopNote(directory, lock),
                            lock.owner == LockOwner::kOtherHost ? ", held by a run on %1 since %2: a run would stop"
                                                                : ", held by %3, which can't be read: a run would stop",
                            {lock.host, lock.started, shown});
    case LockOwner::kStarting:
      what = "; a run first waits 2 seconds for the empty %1, which no run holds, and removes it";
      break;
    case LockOwner::kStale: what = "; a run first removes %1, left by a run that is gone"; break;
    case LockOwner::kNone: break;
  }
  if (what != nullptr) note = filled(what, {shown});
  // The lock file is made (or a stale one removed) where the temporary file
  // will be: a directory the run can't change stops it here.
  IoError refusal = kOk;
  if (error = platform_.entryRefusal(directory.handle(), std::string(kLockFileName), refusal); error != kOk) {
    return held.lookFailed(error, directory.pathOf(kLockFileName), "look up");
  }
  if (refusal != kOk) {
    return held.stopsFor(refusal,
                         refusal == kWriteProtected ? "%1 is on a read-only file system"
                                                    : "%1 can't be changed by this user",
                         {directory.shown()});
  }
  // A lock file made new takes room of its own, where a stale one removed
  // gives its room back.
  forecast.newLocks += lock.owner == LockOwner::kNone ? 1 : 0;
  forecast.locked |= bit;
  return true;
}

void Planner::planOf(const FileConversion& entry, Forecast& forecast, FilePlan& out) {
  std::string found;
  std::string recovery;
  bool renamedBack = false;
  if (!lookUpPlan(entry, forecast, out, found, recovery, renamedBack)) return;
  RecordFile data(platform_);
  bool writable = false;
  bool linked = false;
  if (!openPlan(entry, found, renamedBack, recovery, data, writable, linked, out)) return;
  contentsPlan(entry, data, writable, recovery, forecast, out);
  // Reached through no link, with no backup of an interrupted run.
  out.plain = out.plain && recovery.empty() && !linked;
}

bool Planner::lookUpPlan(const FileConversion& entry, Forecast& forecast, FilePlan& out, std::string& found,
                         std::string& recovery, bool& renamedBack) {
  const std::string_view name = entry.name;
  std::string backup;
  // A directory that can't be opened (a dead mount) is no answer at all.
  IoError error = directories_.openWorking();
  const Directory& here = directories_.working();
  std::string_view failedOn = ".";
  const char* operation = "open";
  if (error == kOk) {
    failedOn = entry.backupFileName;
    operation = "look up";
    error = findDataFile(platform_, here.handle(), failedOn, backup);
  }
  if (error == kOk) {
    failedOn = name;
    error = findDataFile(platform_, here.handle(), failedOn, found);
  }
  out.line = name;
  if (error != kOk) {
    out.line += ": can't be looked up";
    return out.lookFailed(error, failedOn, operation);
  }
  // A backup an interrupted replacement left is put right first, under the
  // lock of the working directory: removed beside its data file, else
  // renamed back to the data file's name, and then converted as that.
  if (!backup.empty()) {
    FileState state;
    if (error = platform_.fileStateOf(here.handle(), backup, state); error != kOk) {
      return out.lookFailed(error, backup, "look up");
    }
    if (state.link || state.special) {
      return out.stopsFor(kAccessDenied,
                          "%1 is not a regular file: a run puts right only a file an interrupted run left", {backup});
    }
    const std::string left = filled("%1 (%2)", {backup, bytes(state.length)});
    std::string note;
    out.add(": %1 is left from an interrupted run", {left});
    if (!foreseeLock(here, forecast, out, note)) return false;
    recovery =
        filled(found.empty() ? "%1; a run renames %2 back to %3 first" : "%1; a run removes %2, a copy of it, first",
               {note, left, name});
    out.recovers = true;
    renamedBack = found.empty();
    if (renamedBack) found = backup;
  }
  out.line = name;
  if (!found.empty()) return true;
  out.add(": not found");
  return false;
}

bool Planner::openPlan(const FileConversion& entry, const std::string& found, bool renamedBack,
                       const std::string& recovery, RecordFile& data, bool& writable, bool& linked, FilePlan& out) {
  Located located;
  std::string refusal;
  IoError error = directories_.locate(found, located, refusal);
  if (!refusal.empty()) {
    out.note = filled("%1: %2: not followed", {found, refusal});
    out.line = out.note;
    out.line += ", counts as not found";
    return false;
  }
  const std::string& path = located.path;
  linked = !path.empty() && path != found;
  // Where the run renames the backup back, it finds the file under its own
  // name.
  out.directory = located.directory;
  out.renamedBack = renamedBack;
  if (renamedBack) {
    out.dataName = entry.name;
    out.dataPath = entry.name;
    out.add(" (now %1)", {found});
  } else {
    out.dataName = located.name;
    out.dataPath = path.empty() ? located.name : path;
    out.line = found;
    if (linked) out.add(" -> %1", {path});
  }
  if (error == kOk) error = data.openForReading(*located.directory, located.name, entry.beta1.length, writable);
  if (error == kOk) return true;
  if (error == kFileNotFound || error == kPathNotFound) return leave(out, ": not found", recovery);
  if (error == kAccessDenied) {
    // Where the look-up of its links was refused, nothing was opened, and
    // the run has nothing to say of the file itself.
    if (located.directory != nullptr) out.turn = FilePlan::Turn::kNotOpen;
    return leave(out, ": no regular file open to the tool: counts as not found", recovery);
  }
  out.line += ": can't be opened";
  return out.lookFailed(error, path.empty() ? found : path, "open");
}

void Planner::contentsPlan(const FileConversion& entry, RecordFile& data, bool writable, const std::string& recovery,
                           Forecast& forecast, FilePlan& out) {
  out.state = data.openedState();
  const std::uint64_t length = out.state.length;
  out.line += ": ";
  out.line += bytes(length);
  if (!writable) {
    // A run's open for writing fails there too: on a read-only file system
    // with an error that stops it, else as a file not found.
    IoError denied = kOk;
    if (const IoError error = platform_.entryRefusal(data.directory().handle(), data.entryName(), denied);
        error != kOk) {
      out.lookFailed(error, data.name(), "look up");
      return;
    }
    if (denied != kWriteProtected) {
      out.turn = FilePlan::Turn::kNotOpen;
      leave(out, ", read-only: left as it is", recovery);
      return;
    }
    out.stopsWith(denied, filled("%1 is on a read-only file system", {data.name()}),
                  ", on a read-only file system: a run would stop");
    return;
  }
  // What a run reads before it changes anything: its whole records
  // (`records`, converted) and the bytes after them (`rest`, dropped).
  std::uint64_t records = 1;
  std::uint64_t rest = 0;
  const char* doing = nullptr;
  out.turn = FilePlan::Turn::kConverted;
  if (entry.kind == FileKind::kOneRecord) {
    if (length < entry.beta1.length) {
      leave(out, ", shorter than one record: a run prints \"Already Converted!\" and leaves it as it is", recovery);
      return;
    }
    rest = length - entry.beta1.length;
    doing = rest == 0 ? ", would convert its one record" : ", would convert its one record and drop the %3 after it";
  } else {
    if (holdsOnlyBeta2Records(platform_, entry, data)) {
      leave(out, ", already converted: left as it is", recovery);
      return;
    }
    records = length / entry.beta1.length;
    rest = length % entry.beta1.length;
    doing = records == 0 ? ", no whole record: left as it is"
            : rest == 0  ? ", would convert %1 %2"
                         : ", would convert %1 %2 and drop a trailing part of %3";
  }
  replacementPlan(entry, data, filled(doing, {decimal(records), records == 1 ? "record" : "records", bytes(rest)}),
                  records * entry.beta2.length, recovery, forecast, out);
}

void Planner::replacementPlan(const FileConversion& entry, RecordFile& data, std::string_view doing,
                              std::uint64_t converted, const std::string& recovery, Forecast& forecast, FilePlan& out) {
  // Failed looks show the data file's size alone.
  const std::size_t sized = out.line.size();
  // A run that would replace it must be able to keep its owner, and holds
  // the lock of its directory. It goes through both even for a file with no
  // whole record, which it then leaves as it is.
  bool keepable = false;
  std::string owner;
  if (const IoError failed = data.attributesKeepable(keepable, owner); failed != kOk) {
    out.lookFailed(failed, data.name(), "look up the owner");
    return;
  }
  if (!keepable) {
    out.stopsWith(kAccessDenied, ownerNote(data.name(), owner),
                  ", owned by %1, which a run can't keep: a run would stop", {owner});
    return;
  }
  std::string lockNote;
  if (!foreseeLock(data.directory(), forecast, out, lockNote)) return;
  out.line += doing;
  out.line += recovery;
  out.line += lockNote;
  std::uint64_t leftLength = 0;
  bool secondName = false;
  if (!leftOverPlan(entry, data.directory(), sized, leftLength, out)) return;
  if (keepOriginals_ && converted != 0 && !keptOriginalPlan(entry, data, sized, secondName, out)) return;
  if (!roomPlan(data, converted, leftLength, sized, forecast, out)) return;
  out.turn = FilePlan::Turn::kConvert;
  out.converts = true;
  out.plain = !out.temporaryLeft && !secondName;
}

bool Planner::leftOverPlan(const FileConversion& entry, const Directory& directory, std::size_t sized,
                           std::uint64_t& length, FilePlan& out) {
  // A temporary file left under its name is removed before the run makes
  // its own, and gives its space back; nothing else is removed there.
  const std::string temporaryName(entry.temporaryFileName);
  const std::string temporary = directory.pathOf(temporaryName);
  bool leftOver = false;
  FileState left;
  IoError error = platform_.lookUp(directory.handle(), temporaryName, leftOver);
  if (error == kOk && leftOver) error = platform_.fileStateOf(directory.handle(), temporaryName, left);
  if (error != kOk) return out.lookFailed(error, temporary, "look up", sized);
  if (!leftOver) return true;
  if (left.link || left.special) {
    return out.stopsFor(kAccessDenied,
                        "%1 is not a regular file, and a run removes nothing else to make its temporary file",
                        {temporary});
  }
  out.add("; a run removes %1 (%2), left over, first", {temporary, bytes(left.length)});
  out.temporaryLeft = true;
  length = left.length;
  return true;
}

bool Planner::keptOriginalPlan(const FileConversion& entry, const RecordFile& data, std::size_t sized, bool& secondName,
                               FilePlan& out) {
  // A kept original of an earlier run is never overwritten; a second name
  // of the data file itself is what a run stopped before its rename left.
  const Directory& directory = data.directory();
  const std::string originalName(entry.originalFileName);
  FileState kept;
  const IoError error = platform_.fileStateOf(directory.handle(), originalName, kept);
  if (error == kFileNotFound) return true;
  const std::string shown = directory.pathOf(originalName);
  if (error != kOk) return out.lookFailed(error, shown, "look up", sized);
  if (!kept.sameFile(data.openedState())) return out.stopsFor(kRefused, keptOriginalNote(directory, originalName));
  out.add("; a run removes %1, a second name of it, first", {shown});
  secondName = true;
  return true;
}

bool Planner::roomPlan(const RecordFile& data, std::uint64_t converted, std::uint64_t leftLength, std::size_t sized,
                       Forecast& forecast, FilePlan& out) {
  Forecast::Space* space = nullptr;
  if (const IoError error = forecast.spaceOf(platform_, data, space); error != kOk) {
    return out.lookFailed(error, data.name(), "look up the file system", sized);
  }
  // A lock file the run makes takes a block of its own (what one byte
  // takes); a temporary file left over gives its blocks back.
  const std::uint64_t lockSpace = forecast.newLocks * space->blocks(1);
  forecast.newLocks = 0;
  space->change(space->blocks(leftLength), lockSpace);
  out.turn = FilePlan::Turn::kNoRecord;
  if (converted == 0) return false;

  const std::uint64_t needed = space->blocks(converted);
  if (needed > space->free) {
    return out.stopsFor(kShortWrite, "the converted file takes %1 and its file system has %2 free",
                        {bytes(needed), bytes(space->free)});
  }
  // The rename replaces the directory entry of the data file.
  IoError refusal = kOk;
  if (const IoError error = platform_.entryRefusal(data.directory().handle(), data.entryName(), refusal);
      error != kOk) {
    return out.lookFailed(error, data.name(), "look up", sized);
  }
  if (refusal != kOk) {
    return out.stopsFor(refusal, "%1 is a mount point of its own or can't be replaced by this user", {data.name()});
  }
  // Where the converted files don't all fit beside the originals, each is
  // put in place at its turn, and the replaced file's blocks come back
  // before a later file is written; a kept original keeps them.
  forecast.oneAtATime = forecast.oneAtATime || needed > space->atOnce;
  space->change(0, needed);
  if (!keepOriginals_) space->free = sum(space->free, space->blocks(data.openedState().length));
  return true;
}

Plan Planner::restore(unsigned heldLocks) {
  (void)heldLocks;  // a restore waits for every lock it needs; it foresees no wait
  Plan made;
  for (std::size_t i = 0; i < table_.size(); ++i) {
    restorePlanOf(table_[i], made.files[i]);
    if (made.files[i].directory != nullptr) made.locks |= 1u << made.files[i].directory->index();
  }
  return made;
}

void Planner::restorePlanOf(const FileConversion& entry, FilePlan& out) {
  std::string why;
  const Directory* directory = locateKeptOriginal(entry, out, why);
  if (directory == nullptr) {
    if (!why.empty()) out.add("%1: %2: not followed", {entry.name, why});
    return;
  }
  const IoError error = lookAtKeptOriginal(entry, *directory, out.originalName, out.state, why);
  if (error == kFileNotFound && why.empty()) return;
  out.line = directory->pathOf(out.originalName);
  if (!why.empty()) {
    out.add(": %1", {why});
    out.stop = foreseen(kRefused, out.line);
    out.line += ": --restore would refuse it";
    return;
  }
  if (error != kOk) {
    out.lookFailed(error, out.line, "open");
    out.line += ": can't be opened";
    return;
  }
  out.add(
      ": %1 bytes, a Beta 1 original: --restore would put it back as %2, losing what was changed in "
      "Beta 2 since",
      {decimal(out.state.length), out.dataPath});
  out.converts = true;
  out.directory = directory;
}

const Directory* Planner::locateKeptOriginal(const FileConversion& entry, FilePlan& out, std::string& refusal) {
  const Directory& here = working();
  const std::string found = foundDataFile(platform_, here, entry.name);
  if (found.empty()) {
    out.dataName = entry.name;
    out.dataPath = entry.name;
    out.originalName = foundDataFile(platform_, here, entry.originalFileName);
    return out.originalName.empty() ? nullptr : &here;
  }
  // A link not followed, or one that leads nowhere, has no original beside
  // it; any other failure is no answer at all.
  Located data;
  const IoError error = directories_.locate(found, data, refusal);
  if (!refusal.empty() || error == kFileNotFound || error == kPathNotFound) return nullptr;
  mustSucceed(platform_, error, here, found, "look up");
  out.dataName = std::move(data.name);
  out.dataPath = std::move(data.path);
  out.originalName = entry.originalFileName;
  bool exists = false;
  mustSucceed(platform_, platform_.lookUp(data.directory->handle(), out.originalName, exists), *data.directory,
              out.originalName, "look up");
  return exists ? data.directory : nullptr;
}

IoError Planner::lookAtKeptOriginal(const FileConversion& entry, const Directory& directory,
                                    const std::string& original, FileState& kept, std::string& why) {
  // A link is refused as it is: nothing it leads to is opened.
  FileState named;
  IoError error = platform_.fileStateOf(directory.handle(), original, named);
  if (error != kOk) return error;
  if (named.link) {
    why = "a link, not the original itself";
    return kOk;
  }
  RecordFile file(platform_);
  bool writable = false;
  error = file.openForReading(directory, original, entry.beta1.length, writable);
  if (error == kAccessDenied) why = "not a regular file";
  if (error != kOk) return error;
  kept = file.openedState();
  // A run keeps only a file it converts: one of a whole Beta 1 record at
  // least (a trailing part after the records is kept too).
  if (kept.length < entry.beta1.length) {
    why = decimal(kept.length);
    why += " bytes, less than one Beta 1 record";
  }
  error = platform_.fileStateOf(directory.handle(), original, named);
  if (error == kOk && !named.sameFile(kept)) why = "a link, not the original itself";
  if (error == kOk) mustSucceed(platform_, file.close(), file, "close");
  return error;
}

std::string Planner::keptOriginalLine(const FileConversion& entry) {
  FilePlan kept;
  restorePlanOf(entry, kept);
  // A link not followed is the data file's line already.
  if (!kept.converts && kept.stop.error == kOk) kept.line.clear();
  return std::move(kept.line);
}

}  // namespace b1tob2
