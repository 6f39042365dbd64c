// The host platform on MS-DOS, through int 21h (dos/runtime). DOS runs one
// program at a time; SHARE or a network redirector keeps other programs
// out of an open data file (it is opened deny-write), and where neither is
// loaded nothing does. Names are 8.3 and looked up regardless of case;
// there are no links, no owners and no permission bits but the read-only
// attribute.
//
// Nor are there directory handles: the run only ever works in the working
// directory (changeDirectory made the command line's directory that, and
// its drive the current one). The one directory handle there is,
// kWorkingDirectory, stands for it; a call's `directory` can only be that
// handle and is not looked at, and each name is looked up in the working
// directory.
//
// Find-first tells what stands under a name before anything is opened: a
// directory, and a device, which DOS 3 and later find by its name whatever
// extension follows it (NUL.DAT), with the device attribute.
//
// DOS knows no file identity: a file is its full path (TRUENAME), so the
// identity of FileState is the drive and a hash of that path. Its marks
// are the length and the date and time of the last write (two-second
// steps); there is no change time.
//
// An absolute seek to 2 GiB or more silently lands at the end of the file,
// so a file that long is refused with 156 (seek error) before it is
// opened: its records past 2 GiB can't be reached. Sizes of 4 GiB or more
// are reported modulo 4 GiB by DOS itself and can't be told apart.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "io/platform.h"

namespace b1tob2 {
namespace {

constexpr std::uint32_t kLargestFile = 0x7FFFFFFF;  // the last byte an absolute seek reaches

// The attributes a converted file takes over from the original.
constexpr std::uint16_t kCopiedAttributes = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                                            dos::kAttrArchive;
// What find-first lists besides plain files.
constexpr std::uint16_t kListedAttributes = dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory;

// The handle of the working directory. No DOS file handle is this value
// (they are 16 bits wide), and it is never passed to DOS: fileState answers
// for it by the directory's full path. Were it ever passed on as a file
// handle, DOS would see 0xFFFF, a handle it refuses (6).
constexpr OsHandle kWorkingDirectory = 0x1FFFF;

// The most one DOS read or write moves.
constexpr std::size_t kMaxTransfer = 0xFFF0;

// The result of a DOS call that returned `error` (kOk for 0).
IoError resultOf(dos::Error error, Direction direction) {
  if (error == 0) return kOk;
  // A critical error answered "fail" (the runtime's int 24h handler) returns
  // 83; the extended error then names the device error.
  constexpr dos::Error kFailOnCriticalError = 83;
  if (error == kFailOnCriticalError) error = dos::extendedError().code;
  return ioErrorFromDos(error, direction);
}

// The result of a delete of `name` that returned `error`: where a
// directory stands under the name, access denied, as MS-DOS and the other
// hosts report it (DOSBox says the file is not found).
IoError removeResult(const char* name, dos::Error error) {
  constexpr dos::Error kFileNotFound = 2;
  constexpr dos::Error kPathNotFound = 3;
  std::uint16_t attributes = 0;
  if ((error == kFileNotFound || error == kPathNotFound) && dos::getAttributes(name, attributes) == 0 &&
      (attributes & dos::kAttrDirectory) != 0) {
    return kAccessDenied;
  }
  return resultOf(error, Direction::kWrite);
}

dos::Handle dosHandle(OsHandle handle) { return static_cast<dos::Handle>(handle); }

// A 32-bit FNV-1a hash of `text`.
std::uint32_t hashOf(const char* text) {
  std::uint32_t hash = 2166136261u;
  for (; *text != '\0'; ++text) hash = (hash ^ static_cast<std::uint8_t>(*text)) * 16777619u;
  return hash;
}

// The identity of the file `name` stands for: its drive and its full path.
IoError identityOf(const char* name, FileState& state) {
  char path[128] = {};
  if (const dos::Error error = dos::trueName(name, path); error != 0) return resultOf(error, Direction::kRead);
  state.device = path[0] >= 'A' && path[0] <= 'Z' ? static_cast<std::uint64_t>(path[0] - 'A') : 0;
  state.file = hashOf(path);
  return kOk;
}

// Whether a find-first or find-next error says only that nothing is
// there: file not found, path not found, no more files.
bool isAbsence(dos::Error error) { return error == 2 || error == 3 || error == 18; }

// The entry `name` as find-first sees it; kFileNotFound where nothing
// matches ("no more files" to find-first).
IoError findEntry(const std::string& name, dos::FindData& entry) {
  const dos::Error error = dos::findFirst(name.c_str(), kListedAttributes, entry);
  return resultOf(error == 18 ? 2 : error, Direction::kRead);
}

// The days from 1970-01-01 to `day`; DOS dates are 1980 to 2099, where
// every fourth year is a leap year.
std::int32_t daysSince1970(const dos::Date& day) {
  static constexpr std::uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const std::int32_t year = day.year;
  const bool leapDayPassed = year % 4 == 0 && day.month > 2;
  return (year - 1970) * 365 + (year - 1969) / 4 + kDaysBeforeMonth[(day.month + 11u) % 12u] + leapDayPassed + day.day -
         1;
}

// The date and time of a directory entry as one mark, date first, so that a
// later write gives a larger value.
std::int64_t markOf(std::uint16_t date, std::uint16_t time) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(date) << 16 | time);
}

// One write of at most `size` bytes at the file position of `handle`.
IoError writeTo(dos::Handle handle, const void* data, std::size_t size, std::size_t& put) {
  std::uint16_t n = 0;
  const auto chunk = static_cast<std::uint16_t>(std::min(size, kMaxTransfer));
  if (const dos::Error error = dos::write(handle, data, chunk, n); error != 0) {
    return resultOf(error, Direction::kWrite);
  }
  put = n;
  return kOk;
}

// The length and the mark of the open file `handle` into `state`, from a
// seek to its end and its directory entry's time; the file position is left
// at the end (every read and write seeks first).
IoError lengthAndMarkOf(dos::Handle handle, FileState& state) {
  std::uint32_t length = 0;
  if (const dos::Error error = dos::seek(handle, 0, dos::Origin::kEnd, length); error != 0) {
    return resultOf(error, Direction::kRead);
  }
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  if (const dos::Error error = dos::getFileTime(handle, time, date); error != 0) {
    return resultOf(error, Direction::kRead);
  }
  state.length = length;
  state.modified = markOf(date, time);
  return kOk;
}

class DosPlatform final : public Platform {
 public:
  IoError openWorkingDirectory(OsHandle& directory) override {
    directory = kWorkingDirectory;
    return kOk;
  }

  // There is nothing to release.
  IoError closeDirectory(OsHandle) override { return kOk; }

  IoError openExisting(OsHandle, const std::string& name, OsHandle& handle) override {
    bool writable = false;
    const IoError error = openRegular(name, dos::kReadWrite | dos::kDenyWrite, handle, writable);
    if (error != kOk || writable) return error;
    (void)close(handle);
    return kAccessDenied;
  }

  IoError openForReading(OsHandle, const std::string& name, OsHandle& handle, bool& writable) override {
    return openRegular(name, dos::kReadOnly | dos::kDenyNone, handle, writable);
  }

  IoError create(OsHandle directory, const std::string& name, OsHandle& handle) override {
    // Nothing may stand under the name, a directory or a device included:
    // find-first sees them all before create-new could open a device.
    bool exists = false;
    if (const IoError error = lookUp(directory, name, exists); error != kOk) return error;
    if (exists) return kAccessDenied;
    dos::Handle created = 0;
    if (const dos::Error error = dos::createNew(name.c_str(), 0, created); error != 0) {
      return resultOf(error, Direction::kWrite);
    }
    handle = created;
    remember(created, name);
    return kOk;
  }

  IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::size_t& got) override {
    if (const IoError error = seekTo(handle, offset, Direction::kRead); error != kOk) return error;
    std::uint16_t n = 0;
    const auto chunk = static_cast<std::uint16_t>(std::min(size, kMaxTransfer));
    if (const dos::Error error = dos::read(dosHandle(handle), data, chunk, n); error != 0) {
      return resultOf(error, Direction::kRead);
    }
    got = n;
    return kOk;
  }

  IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                std::size_t& put) override {
    if (size == 0) {  // a DOS write of 0 bytes would cut the file there
      put = 0;
      return kOk;
    }
    if (const IoError error = seekTo(handle, offset, Direction::kWrite); error != kOk) return error;
    return writeTo(dosHandle(handle), data, size, put);
  }

  // The working directory's state is its identity alone, by its full path.
  IoError fileState(OsHandle handle, FileState& state) override {
    const std::string* name = nameOf(handle);
    if (name == nullptr && handle != kWorkingDirectory) return kInvalidHandle;
    FileState now;
    IoError error = identityOf(name == nullptr ? "." : name->c_str(), now);
    if (error == kOk && name != nullptr) error = lengthAndMarkOf(dosHandle(handle), now);
    if (error == kOk) state = now;
    return error;
  }

  IoError fileStateOf(OsHandle, const std::string& name, FileState& state) override {
    dos::FindData entry{};
    if (const IoError error = findEntry(name, entry); error != kOk) return error;
    FileState now;
    if (const IoError error = identityOf(name.c_str(), now); error != kOk) return error;
    now.length = entry.size;
    now.modified = markOf(entry.date, entry.time);
    now.special = (entry.attributes & (dos::kAttrDirectory | dos::kAttrDevice)) != 0;
    state = now;
    return kOk;
  }

  // DOS runs one program at a time: the lock file itself is the lock, and
  // no other run can be holding one (lockHeld).
  IoError createLock(OsHandle directory, const std::string& name, OsHandle& lock) override {
    return create(directory, name, lock);
  }

  IoError lockHeld(OsHandle, const std::string&, bool& held) override {
    held = false;  // no other run can be running
    return kOk;
  }

  // The working directory's drive is the current one.
  IoError freeSpace(OsHandle, std::uint64_t& bytes, std::uint64_t& unit) override {
    std::uint32_t clusters = 0;
    std::uint32_t clusterBytes = 0;
    if (const dos::Error error = dos::freeSpace(0, clusters, clusterBytes); error != 0) {
      return resultOf(error, Direction::kRead);
    }
    bytes = std::uint64_t{clusters} * clusterBytes;
    unit = clusterBytes;
    return kOk;
  }

  // DOS tells a write-protected disk only at a write.
  IoError entryRefusal(OsHandle, const std::string&, IoError& refusal) override {
    refusal = kOk;
    return kOk;
  }

  IoError closeInBackground(OsHandle handle) override { return close(handle); }

  IoError sync(OsHandle handle) override {
    // Commit (68h, DOS 3.3 and later) writes the buffers and the directory
    // entry; before 3.3 it is an invalid function (1), and the close that
    // follows every sync writes them.
    constexpr dos::Error kInvalidFunction = 1;
    const dos::Error error = dos::commit(dosHandle(handle));
    return resultOf(error == kInvalidFunction ? 0 : error, Direction::kWrite);
  }

  // DOS keeps no owners: only the attributes go over.
  IoError copyAttributes(OsHandle source, OsHandle target, std::string&) override {
    const std::string* from = nameOf(source);
    const std::string* to = nameOf(target);
    if (from == nullptr || to == nullptr) return kInvalidHandle;
    std::uint16_t attributes = 0;
    if (const dos::Error error = dos::getAttributes(from->c_str(), attributes); error != 0) {
      return resultOf(error, Direction::kRead);
    }
    // Set by name on the open file: its handle keeps the access it was
    // opened with, so even a read-only attribute leaves it writable.
    return resultOf(dos::setAttributes(to->c_str(), attributes & kCopiedAttributes), Direction::kWrite);
  }

  IoError close(OsHandle handle) override {
    if (dosHandle(handle) < kHandles) names_[dosHandle(handle)].clear();
    return resultOf(dos::close(dosHandle(handle)), Direction::kWrite);
  }

  IoError remove(OsHandle, const std::string& name) override {
    return removeResult(name.c_str(), dos::remove(name.c_str()));
  }

  IoError rename(OsHandle, const std::string& from, const std::string& to) override {
    // Fails with 5 when `to` exists: see renamesOver.
    return resultOf(dos::rename(from.c_str(), to.c_str()), Direction::kWrite);
  }

  bool renamesOver() override { return false; }

  // The commit of each file wrote its directory entry; DOS has no other
  // flush of a directory.
  IoError syncDirectory(OsHandle) override { return kOk; }

  // DOS keeps one name per file.
  IoError link(OsHandle, const std::string&, const std::string&, bool& linked) override {
    linked = false;
    return kOk;
  }

  IoError lookUp(OsHandle, const std::string& name, bool& exists) override {
    dos::FindData entry{};
    const dos::Error error = dos::findFirst(name.c_str(), kListedAttributes, entry);
    if (error != 0 && !isAbsence(error)) return resultOf(error, Direction::kRead);
    exists = error == 0;
    return kOk;
  }

  IoError listDirectory(OsHandle, std::vector<std::string>& names) override {
    std::vector<std::string> found;
    dos::FindData entry{};
    dos::Error error = dos::findFirst("*.*", kListedAttributes, entry);
    for (; error == 0; error = dos::findNext(entry)) {
      const std::string_view name = entry.name;
      if (name != "." && name != "..") found.emplace_back(name);
    }
    if (!isAbsence(error)) return resultOf(error, Direction::kRead);
    names = std::move(found);
    return kOk;
  }

  IoError copyExtendedAttributes(OsHandle, OsHandle, std::string&) override { return kOk; }

  IoError ownerKeepable(OsHandle, bool& keepable, std::string&) override {
    keepable = true;
    return kOk;
  }

  // DOS has no links: every name is the file itself.
  IoError resolveLinks(OsHandle, const std::string& name, OsHandle& target, std::string& targetName, std::string& path,
                       std::string&) override {
    target = kNoHandle;
    path = targetName = name;
    return kOk;
  }

  // No DOS drive is local in that sense: a rename never replaces a file
  // here, held open or not.
  IoError isLocalFileSystem(OsHandle, bool& local) override {
    local = false;
    return kOk;
  }

  // "D:\DATA" changes drive D's directory, then the current drive; "D:"
  // only the drive. What the machine had before comes back at the exit
  // (dos::keepDirectories).
  IoError changeDirectory(const std::string& name) override {
    const char letter = static_cast<char>(name.size() >= 2 && name[1] == ':' ? name[0] & ~0x20 : 0);
    const bool namesDrive = letter >= 'A' && letter <= 'Z';
    const auto drive = static_cast<std::uint8_t>(namesDrive ? letter - 'A' : dos::currentDrive());
    if (const dos::Error error = dos::keepDirectories(drive); error != 0) return resultOf(error, Direction::kRead);
    if (!namesDrive || name.size() > 2) {
      if (const dos::Error error = dos::changeDirectory(name.c_str()); error != 0) {
        return resultOf(error, Direction::kRead);
      }
    }
    if (namesDrive && !dos::setCurrentDrive(drive)) return kInvalidDrive;
    return kOk;
  }

  std::string hostName() override {
    char name[16] = {};
    bool named = false;
    std::size_t length = 0;
    if (dos::machineName(name, named) == 0 && named) {
      while (length < 15 && name[length] != '\0') ++length;
    }
    while (length > 0 && name[length - 1] == ' ') --length;
    return length == 0 ? std::string("DOS") : std::string(name, length);
  }

  std::uint32_t processId() override { return dos::programSegment(); }

  bool processRuns(std::uint32_t id) override { return id == processId(); }  // one program at a time
  bool processStartedAfter(std::uint32_t, std::int64_t) override { return false; }

  std::int64_t secondsNow() override {
    // The date again after the time: a day that ended between the two
    // calls gives the time of the new one.
    dos::Date day = dos::date();
    dos::Time time = dos::time();
    if (const dos::Date later = dos::date(); !(later == day)) {
      day = later;
      time = dos::time();
    }
    return std::int64_t{daysSince1970(day)} * 86400 + std::int32_t{time.hour} * 3600 + std::int32_t{time.minute} * 60 +
           time.second;
  }

  void pause() override {
    // Two ticks of the BIOS clock: 55 to 110 ms. The count goes back to 0
    // at midnight, which ends the wait as well.
    const std::uint32_t start = dos::biosTicks();
    for (std::uint32_t now = start; now >= start && now - start < 2; now = dos::biosTicks()) {
      dos::checkBreak();
    }
  }

  IoError writeConsole(const char* data, std::size_t size, std::size_t& put) override {
    return writeTo(dos::kStdout, data, size, put);
  }

  IoError writeStandardError(const char* data, std::size_t size, std::size_t& put) override {
    return writeTo(dos::kStderr, data, size, put);
  }

  std::string_view lineEnd() override { return "\r\n"; }

  // DOS has no words of its own for its error codes.
  std::string errorText(IoError error) override { return errorMessage(error); }

  bool consoleIsUtf8() override { return false; }  // code page 437 or a relative of it

  [[noreturn]] void exitProcess(int status) override { dos::exit(static_cast<std::uint8_t>(status)); }

  // Ctrl-C ends the process from within a DOS call (int 23h), where the
  // temporary file's handle may be in the middle of a write: closing and
  // deleting it there is not safe, so it stays for the next run, which
  // replaces it.
  void removeOnInterrupt(const std::vector<DirectoryEntry>&) override {}
  bool takesSlashOptions() override { return true; }

 private:
  // The name the open file `handle` was opened under; null for any other
  // handle.
  const std::string* nameOf(OsHandle handle) const {
    const dos::Handle index = dosHandle(handle);
    return index < kHandles && !names_[index].empty() ? &names_[index] : nullptr;
  }

  // Notes the name `handle` was opened under. DOS hands out handles below
  // kHandles; under any other, no name is kept, and the calls that need it
  // fail with kInvalidHandle.
  void remember(dos::Handle handle, const std::string& name) {
    if (handle < kHandles) names_[handle] = name;
  }

  IoError seekTo(OsHandle handle, std::uint64_t offset, Direction direction) {
    if (offset > kLargestFile) return kSeekError;
    std::uint32_t position = 0;
    return resultOf(dos::seek(dosHandle(handle), static_cast<std::int32_t>(offset), dos::Origin::kStart, position),
                    direction);
  }

  // Opens the existing disk file `name` with `mode`; `writable` becomes
  // whether it lacks the read-only attribute. Its directory entry is read
  // first: a directory or a device fails with 5, a file of 2 GiB or more
  // with 156, before anything is opened.
  IoError openRegular(const std::string& name, std::uint8_t mode, OsHandle& handle, bool& writable) {
    dos::FindData entry{};
    if (const IoError error = findEntry(name, entry); error != kOk) return error;
    if ((entry.attributes & (dos::kAttrDirectory | dos::kAttrDevice)) != 0) return kAccessDenied;
    if (entry.size > kLargestFile) return kSeekError;
    dos::Handle opened = 0;
    if (const dos::Error error = dos::open(name.c_str(), mode, opened); error != 0) {
      return resultOf(error, Direction::kRead);
    }
    handle = opened;
    writable = (entry.attributes & dos::kAttrReadOnly) == 0;
    remember(opened, name);
    return kOk;
  }

  // The name each open file was opened under, for its identity and its
  // attributes (DOS gives neither by handle), by its handle; empty for a
  // handle not open. A process's handle table has 20 entries, and the run
  // never asks for more (67h).
  static constexpr dos::Handle kHandles = 20;
  std::array<std::string, kHandles> names_;
};

}  // namespace

Platform& hostPlatform() {
  static DosPlatform platform;
  return platform;
}

// The runtime's start-up already made Ctrl-C and Ctrl-Break end the process
// with 255 (int 23h) and a critical error fail the call (int 24h) instead
// of asking "Abort, Retry, Fail?": every program of the runtime needs both
// from its first instruction on.
void prepareProcess() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace b1tob2
