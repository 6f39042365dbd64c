#include "run/directory_locks.h"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace b1tob2 {
namespace {

// How long a run waits before it says why (10), and how long a lock file
// without its line may stay so before it counts as left by a run that died
// at its start (20), in pauses of about a tenth of a second.
constexpr int kPausesBeforeNote = 10;
constexpr int kPausesWhileStarting = 20;

// How often a create of the lock file may be refused, with no lock file
// there afterwards, before the run stops.
constexpr int kRefusalsBeforeStop = 3;

// A lock line is short; anything longer is no lock of this tool.
constexpr std::size_t kLongestLine = 255;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Host names are the same name in any letter case.
bool sameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The process of this machine that the digits of a lock line (10 at
// most) name; false when there are none, or they name a number above any
// process's.
bool processOf(std::string_view digits, std::uint32_t& process) {
  std::uint64_t number = 0;
  for (const char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
  process = static_cast<std::uint32_t>(number);
  return !digits.empty() && number == process;
}

// A time as a lock line gives it, each 0 a digit: YYYY-MM-DDTHH:MM:SSZ.
constexpr std::string_view kTimeForm = "0000-00-00T00:00:00Z";
// Where its two-digit fields stand in it: the century, the year of the
// century, the month, the day, the hour, the minute and the second.
constexpr std::uint8_t kTimeFieldAt[] = {0, 2, 5, 8, 11, 14, 17};
constexpr std::size_t kTimeFields = std::size(kTimeFieldAt);

// Appends `seconds` since 1970 as kTimeForm gives it (the proleptic
// Gregorian calendar, days counted in eras of 400 years from 0000-03-01).
// Unsigned arithmetic only: the DOS runtime divides no signed 64-bit
// numbers.
void appendTime(std::string& out, std::int64_t seconds) {
  const std::uint64_t since1970 = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const std::uint64_t daysSince1970 = since1970 / 86400;
  const auto secondOfDay = static_cast<unsigned>(since1970 - daysSince1970 * 86400);
  const std::uint64_t days = daysSince1970 + 719468;
  const std::uint64_t era = days / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const auto year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  const unsigned hour = secondOfDay / 3600;
  const unsigned fields[kTimeFields] = {year / 100, year, month, day, hour, secondOfDay / 60 % 60, secondOfDay % 60};
  out += kTimeForm;
  char* const text = out.data() + out.size() - kTimeForm.size();
  for (std::size_t i = 0; i < kTimeFields; ++i) {
    text[kTimeFieldAt[i]] = static_cast<char>('0' + fields[i] / 10 % 10);
    text[kTimeFieldAt[i] + 1] = static_cast<char>('0' + fields[i] % 10);
  }
}

// A time as kTimeForm gives it, as seconds since 1970; false when `text`
// is none (a DOS run writes its local time without the Z).
bool secondsOf(std::string_view text, std::int64_t& seconds) {
  if (text.size() != kTimeForm.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kTimeForm[i] == '0' ? !isDigit(text[i]) : text[i] != kTimeForm[i]) return false;
  }
  int fields[kTimeFields];
  for (std::size_t i = 0; i < kTimeFields; ++i) {
    fields[i] = (text[kTimeFieldAt[i]] - '0') * 10 + (text[kTimeFieldAt[i] + 1] - '0');
  }
  const auto [century, yearOfCentury, month, day, hour, minute, second] = fields;
  if (century < 19 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Days from 1970-01-01 to the date, counting years from March on.
  const unsigned year = static_cast<unsigned>(century * 100 + yearOfCentury) - (month <= 2 ? 1 : 0);
  const unsigned era = year / 400;
  const unsigned yearOfEra = year - era * 400;
  const unsigned shiftedMonth = static_cast<unsigned>(month > 2 ? month - 3 : month + 9);
  const unsigned dayOfYear = (153 * shiftedMonth + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
  seconds = days * 86400 + (hour * 3600 + minute * 60 + second);
  return true;
}

// Splits a lock line "HOST PID STARTED" (its line end already cut off)
// into `look`; false when it has no such form.
bool parseLine(std::string_view line, LockLook& look) {
  // With no space at all, neither is found; with one at the start alone,
  // both are that one.
  const std::size_t lastSpace = line.rfind(' ');
  const std::size_t middleSpace = line.rfind(' ', lastSpace - 1);
  if (middleSpace == std::string_view::npos || middleSpace == 0) return false;
  const std::string_view host(line.data(), middleSpace);
  const std::string_view process(line.data() + middleSpace + 1, lastSpace - middleSpace - 1);
  const std::string_view started(line.data() + lastSpace + 1, line.size() - lastSpace - 1);
  if (!allDigits(process) || started.empty()) return false;
  look.host = host;
  look.process = process;
  look.started = started;
  return true;
}

// kLockFileName as the platform takes it.
const std::string kLockName(kLockFileName);

// The state a held lock keeps until the run has learnt it.
constexpr FileState kUnknownFile{};

// Whose lock `text` is, seen from this machine; the host lock `held` by
// another process of this machine counts above all.
LockOwner ownerOf(Platform& platform, std::string_view text, bool held, LockLook& look) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    // Not written yet: a run that just created it, or died doing so. A
    // line cut short can't say whose it is.
    if (held) return LockOwner::kLive;
    return text.empty() ? LockOwner::kStarting : LockOwner::kUnreadable;
  }
  std::string_view line(text.data(), end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!parseLine(line, look)) return LockOwner::kUnreadable;
  if (!sameHost(look.host, platform.hostName())) return LockOwner::kOtherHost;
  if (held) return LockOwner::kLive;
  std::uint32_t process = 0;
  // A number of this very process is a run that died before it got it.
  if (!processOf(look.process, process) || process == platform.processId() || !platform.processRuns(process)) {
    return LockOwner::kStale;
  }
  // A process that started after the lock's line was written only got the
  // number of its run again (after a restart, or much later). The host
  // counts a start in whole seconds: two of them are allowed for.
  std::int64_t started = 0;
  const bool reused = secondsOf(look.started, started) && platform.processStartedAfter(process, started + 2);
  return reused ? LockOwner::kStale : LockOwner::kLive;
}

// Reads the lock file of `directory` into `look`: the state of the file
// read, and whose lock it is (ownerOf). kFileNotFound when it is gone.
IoError readLock(Platform& platform, OsHandle directory, LockLook& look) {
  OsHandle handle = kNoHandle;
  bool writable = false;
  if (const IoError error = platform.openForReading(directory, kLockName, handle, writable); error != kOk) {
    return error;
  }
  std::uint8_t bytes[kLongestLine + 2];
  std::size_t got = 0;
  IoError error = platform.fileState(handle, look.state);
  if (error == kOk) error = platform.read(handle, 0, bytes, sizeof bytes, got);
  const IoError closed = platform.close(handle);
  if (error == kOk) error = closed;
  bool held = false;
  if (error == kOk) error = platform.lockHeld(directory, kLockName, held);
  if (error == kOk) look.owner = ownerOf(platform, {reinterpret_cast<const char*>(bytes), got}, held, look);
  return error;
}

}  // namespace

LockLook::LockLook() = default;

bool namesARunningProcess(Platform& platform, const LockLook& look) {
  std::uint32_t process = 0;
  return processOf(look.process, process) && platform.processRuns(process);
}

std::string lockStopNote(const Directory& directory, const LockLook& look) {
  return filled(
      look.owner == LockOwner::kOtherHost
          ? "%1 is held by a run on %2 (pid %3) since %4; if no run is going on there, delete it and start again"
          : "%1 can't be read as a lock of this tool; if no run is going on, delete it and start again",
      {shownLockPathIn(directory), look.host, look.process, look.started});
}

std::string shownLockPathIn(const Directory& directory) {
  std::string path = directory.shown();
  if (path.empty() || path.back() != '/') path += '/';
  path.append(kLockFileName);
  return path;
}

IoError lookAtLock(Platform& platform, const Directory& directory, LockLook& look) {
  // Nothing of an earlier look stays.
  look.owner = LockOwner::kNone;
  look.host.clear();
  look.process.clear();
  look.started.clear();
  look.state = {};
  const OsHandle in = directory.handle();
  bool exists = false;
  if (const IoError error = platform.lookUp(in, kLockName, exists); error != kOk || !exists) return error;
  const IoError error = readLock(platform, in, look);
  if (error == kFileNotFound) {
    // Gone meanwhile, or a link to nothing, which no run made.
    if (const IoError lookedUp = platform.lookUp(in, kLockName, exists); lookedUp != kOk) return lookedUp;
    if (exists) look.owner = LockOwner::kUnreadable;
    return kOk;
  }
  if (error == kAccessDenied) {
    look.owner = LockOwner::kUnreadable;  // not open to this user, or no regular file
    return kOk;
  }
  return error;
}

DirectoryLocks::DirectoryLocks(Platform& platform, Console& console, StopRegistry& stops)
    : platform_(platform), console_(console), stops_(stops) {}

DirectoryLocks::~DirectoryLocks() { beforeExit(); }

bool DirectoryLocks::tryToHold(const Directory& directory) { return hold(directory, false); }

void DirectoryLocks::waitToHold(const Directory& directory) { (void)hold(directory, true); }

bool DirectoryLocks::holds(const Directory& directory) const {
  for (const Held& held : held()) {
    if (held.directory == &directory) return true;
  }
  return false;
}

bool DirectoryLocks::hold(const Directory& directory, bool wait) {
  if (holds(directory)) return true;
  int pausedLive = 0;
  int pausedStarting = 0;
  int refusals = 0;
  LockLook look;  // each look starts afresh (lookAtLock)
  for (;;) {
    bool created = false;
    if (const IoError refused = create(directory, created); refused != kOk) {
      // Refused with no lock file there: another run's may have gone just
      // between the two looks. Refused again, the run can't change this
      // directory, as it couldn't create its temporary file.
      if (++refusals == kRefusalsBeforeStop) mustSucceed(platform_, refused, directory, kLockFileName, "create");
      continue;
    }
    if (created || holdsFileAt(directory)) return true;
    mustSucceed(platform_, lookAtLock(platform_, directory, look), directory, kLockFileName, "read");
    switch (look.owner) {
      case LockOwner::kNone: continue;  // gone since the create: try again
      case LockOwner::kStale: removeStale(directory, look, false); continue;
      case LockOwner::kOtherHost:
      case LockOwner::kUnreadable: stopFor(directory, look);
      case LockOwner::kStarting:
        if (++pausedStarting > kPausesWhileStarting) {
          removeStale(directory, look, false);
          continue;
        }
        break;
      case LockOwner::kLive:
        pausedStarting = 0;
        if (wait && ++pausedLive == kPausesBeforeNote) noteWait(directory, look);
        break;
    }
    if (!wait) return false;
    platform_.pause();
  }
}

IoError DirectoryLocks::create(const Directory& directory, bool& created) {
  created = false;
  OsHandle handle = kNoHandle;
  if (const IoError refused = platform_.createLock(directory.handle(), kLockName, handle); refused != kOk) {
    // Refused because a lock file stands there (some shares say EPERM for
    // it), or for another reason; the caller tells which.
    bool exists = false;
    mustSucceed(platform_, platform_.lookUp(directory.handle(), kLockName, exists), directory, kLockFileName,
                "look up");
    return exists ? kOk : refused;
  }
  created = true;
  Held& held = held_[heldCount_++];
  held = {&directory, handle, kUnknownFile, false};
  handLockFilesToStops(nullptr);
  // Which file it is, first: a stop from here on removes that very file.
  mustSucceed(platform_, platform_.fileState(handle, held.state), directory, kLockFileName, "look up");
  std::string line = platform_.hostName();
  line += ' ';
  line += decimal(platform_.processId());
  line += ' ';
  appendTime(line, platform_.secondsNow());
  line += platform_.lineEnd();
  mustSucceed(platform_,
              writeFully(line.data(), line.size(),
                         [&](const char* data, std::size_t size, std::size_t& put) {
                           return platform_.write(handle, static_cast<std::size_t>(data - line.data()),
                                                  reinterpret_cast<const std::uint8_t*>(data), size, put);
                         }),
              directory, kLockFileName, "write");
  return kOk;
}

bool DirectoryLocks::holdsFileAt(const Directory& directory) {
  if (heldCount_ == 0) return false;
  FileState state;
  const IoError error = platform_.fileStateOf(directory.handle(), kLockName, state);
  if (error == kFileNotFound) return false;
  mustSucceed(platform_, error, directory, kLockFileName, "look up");
  for (const Held& held : held()) {
    if (held.state.sameFile(state)) return true;
  }
  return false;
}

void DirectoryLocks::removeStale(const Directory& directory, const LockLook& look, bool mayStay) {
  const IoError error = tryToRemoveStale(directory, look);
  const bool stays = mayStay && (error == kAccessDenied || error == kWriteProtected);
  if (error != kFileNotFound && !stays) mustSucceed(platform_, error, directory, kLockFileName, "remove");
}

IoError DirectoryLocks::tryToRemoveStale(const Directory& directory, const LockLook& look) {
  // Another run of this machine may have removed it and created its own
  // meanwhile: only the very file that was read goes.
  const OsHandle in = directory.handle();
  FileState now;
  IoError error = platform_.fileStateOf(in, kLockName, now);
  if (error != kOk || now != look.state) return error;
  bool held = false;
  error = platform_.lockHeld(in, kLockName, held);
  if (error != kOk || held) return error;
  return platform_.remove(in, kLockName);
}

void DirectoryLocks::noteWait(const Directory& directory, const LockLook& look) {
  std::uint32_t process = 0;
  const std::string user = processOf(look.process, process) ? platform_.processOwner(process) : std::string();
  // The run by its line's process and that process's user, unless it is
  // still writing its line.
  const char* const note =
      look.process.empty() ? "waiting for the run that holds %1; Ctrl-C stops the wait and changes nothing"
      : user.empty()       ? "waiting for the run (pid %2) that holds %1; Ctrl-C stops the wait and changes nothing"
                     : "waiting for the run (pid %2, user %3) that holds %1; Ctrl-C stops the wait and changes nothing";
  console_.note(filled(note, {shownLockPathIn(directory), look.process, user}));
}

void DirectoryLocks::stopFor(const Directory& directory, const LockLook& look) {
  console_.note(lockStopNote(directory, look));
  stopRun(platform_, kAccessDenied, kNoted);
}

void DirectoryLocks::removeStaleIn(const Directory& directory) {
  LockLook look;
  mustSucceed(platform_, lookAtLock(platform_, directory, look), directory, kLockFileName, "read");
  // In a directory this run may not change, the lock stays for a run that
  // may; this one stops only if it has to change something there.
  if (look.owner == LockOwner::kStale) removeStale(directory, look, true);
}

void DirectoryLocks::releaseAll() {
  while (heldCount_ != 0) {
    Held& last = held_[heldCount_ - 1];
    const Directory& directory = *last.directory;
    const IoError error = release(last);
    // A lock file that could not be removed stays held: the stop tries once
    // more.
    if (last.removed) --heldCount_;
    mustSucceed(platform_, error, directory, kLockFileName, "remove");
  }
}

IoError DirectoryLocks::release(Held& held) {
  if (held.removed) return kOk;
  // A lock file someone else put under the name after removing this one's
  // stays: it is theirs. A stop just after the create may not have learnt
  // which file it is: then it is the one under the name.
  const OsHandle in = held.directory->handle();
  FileState now;
  const IoError looked = platform_.fileStateOf(in, kLockName, now);
  if (looked != kOk && looked != kFileNotFound) return looked;
  const bool ours = looked == kOk && (held.state == kUnknownFile || now.sameFile(held.state));
  // Closed before it is removed: a share refuses to remove a file that is
  // held open (smbnetfs), and libfuse only moves it aside. Until it is
  // gone, its line still names this running process.
  // A signal from here on leaves it: once it is gone, the name may be
  // another run's.
  handLockFilesToStops(&held);
  IoError error = held.handle == kNoHandle ? kOk : platform_.close(std::exchange(held.handle, kNoHandle));
  if (error == kOk && ours) {
    error = platform_.remove(in, kLockName);
    if (error == kFileNotFound) error = kOk;
  }
  if (error != kOk) {
    handLockFilesToStops(nullptr);
    return error;
  }
  held.removed = true;
  return kOk;
}

void DirectoryLocks::handLockFilesToStops(const Held* leaving) {
  std::array<OsHandle, kMostDirectories> directories;
  std::size_t count = 0;
  for (const Held& held : held()) {
    if (!held.removed && &held != leaving) directories[count++] = held.directory->handle();
  }
  stops_.lockFiles({directories.data(), count}, *this);
}

void DirectoryLocks::beforeExit() noexcept {
  for (Held& held : held()) (void)release(held);
  heldCount_ = 0;
  stops_.lockFiles({}, *this);
}

}  // namespace b1tob2
