// The DOS platform through the seam, run under DOSBox by check_platform.sh
// in a directory that holds only the two large files of checkLargeFiles.
// Each check prints "FAIL n: what" when it fails; the program ends with
// the number of the first failing check (0 when all pass) after printing
// "N checks passed, M skipped" (a skipped group says why on a line of its
// own). Every name is one in the working directory, through its handle;
// the files it makes and the large files are deleted again.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "dos.h"
#include "io/platform.h"

namespace {

using b1tob2::FileState;
using b1tob2::IoError;
using b1tob2::kNoHandle;
using b1tob2::OsHandle;
using b1tob2::Platform;

using namespace dos::checks;

int skipped = 0;

// Skips a group of `count` checks the machine can't show.
void skip(int count, std::string_view why) {
  skipped += count;
  print("skipped: ");
  print(why);
  print("\r\n");
}

Platform& host() { return b1tob2::hostPlatform(); }

// The working directory, opened first by main.
OsHandle here = kNoHandle;

// Creates `name` holding `text`; false when any step fails.
bool makeFile(const std::string& name, std::string_view text) {
  OsHandle handle = kNoHandle;
  if (host().create(here, name, handle) != b1tob2::kOk) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t put = 0;
  const bool written = text.empty() ||
                       (host().write(handle, 0, bytes, text.size(), put) == b1tob2::kOk && put == text.size());
  return host().close(handle) == b1tob2::kOk && written;
}

// What the file `name` holds, read through openForReading; "?" on failure.
std::string contentOf(const std::string& name) {
  OsHandle handle = kNoHandle;
  bool writable = false;
  if (host().openForReading(here, name, handle, writable) != b1tob2::kOk) return "?";
  std::string text;
  std::uint8_t buffer[64];
  std::size_t got = 0;
  while (host().read(handle, text.size(), buffer, sizeof buffer, got) == b1tob2::kOk && got > 0) {
    text.append(reinterpret_cast<const char*>(buffer), got);
  }
  (void)host().close(handle);
  return text;
}

// Whether lookUp finds `name`; false, as a failed check, when it fails.
bool exists(const std::string& name) {
  bool found = false;
  expect(host().lookUp(here, name, found) == b1tob2::kOk, "lookUp answers");
  return found;
}

void checkMissingNames() {
  // Every call that takes a name gives 2 for a missing one.
  const std::string missing = "NOTHERE.DAT";
  OsHandle handle = kNoHandle;
  bool writable = false;
  FileState state;
  const struct {
    const char* what;
    IoError got;
  } cases[] = {
      {"openExisting of a missing name gives 2", host().openExisting(here, missing, handle)},
      {"openForReading of a missing name gives 2", host().openForReading(here, missing, handle, writable)},
      {"fileStateOf of a missing name gives 2", host().fileStateOf(here, missing, state)},
      {"remove of a missing name gives 2", host().remove(here, missing)},
      {"rename of a missing name gives 2", host().rename(here, missing, "OTHER.DAT")},
  };
  for (const auto& c : cases) expect(c.got == b1tob2::kFileNotFound, c.what);
  expect(!exists(missing), "a missing name is no entry");
}

void checkCreateAndRename() {
  expect(makeFile("FIRST.DAT", "first") && makeFile("SECOND.DAT", "second"), "two new files");
  OsHandle handle = kNoHandle;
  expect(host().create(here, "FIRST.DAT", handle) == b1tob2::kAccessDenied,
         "create-new fails with 5 on an existing name");
  expect(host().create(here, "first.dat", handle) == b1tob2::kAccessDenied, "and on the name in another letter case");
  expect(contentOf("FIRST.DAT") == "first", "a refused create leaves the file as it was");
  expect(!host().renamesOver(), "renamesOver() is false");
  expect(host().rename(here, "SECOND.DAT", "FIRST.DAT") == b1tob2::kAccessDenied,
         "rename onto an existing name fails with 5");
  expect(contentOf("FIRST.DAT") == "first" && contentOf("SECOND.DAT") == "second",
         "a refused rename changes neither file");
  expect(host().rename(here, "SECOND.DAT", "THIRD.DAT") == b1tob2::kOk && contentOf("THIRD.DAT") == "second" &&
             !exists("SECOND.DAT"),
         "rename to a new name moves the file");
  expect(exists("third.dat"), "names are found regardless of letter case");
  std::vector<std::string> names;
  const IoError listed = host().listDirectory(here, names);
  std::sort(names.begin(), names.end());
  expect(listed == b1tob2::kOk && names == std::vector<std::string>{"FIRST.DAT", "THIRD.DAT"},
         "the directory lists its files by their upper-case names, without . and ..");
  OsHandle target = 7;
  std::string targetName;
  std::string path;
  std::string refusal;
  expect(host().resolveLinks(here, "THIRD.DAT", target, targetName, path, refusal) == b1tob2::kOk &&
             target == kNoHandle && targetName == "THIRD.DAT" && path == "THIRD.DAT" && refusal.empty(),
         "no links: no directory of a target, the name is the file");
  expect(host().remove(here, "FIRST.DAT") == b1tob2::kOk && host().remove(here, "THIRD.DAT") == b1tob2::kOk &&
             !exists("FIRST.DAT"),
         "remove deletes a file");
}

void checkReadsAndWrites() {
  expect(makeFile("DATA.DAT", "0123456789"), "a file of 10 bytes");
  OsHandle handle = kNoHandle;
  expect(host().openExisting(here, "DATA.DAT", handle) == b1tob2::kOk, "openExisting of a writable file");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("abc");
  std::size_t put = 0;
  expect(host().write(handle, 4, bytes, 3, put) == b1tob2::kOk && put == 3, "a write at an offset");
  expect(host().write(handle, 2, bytes, 0, put) == b1tob2::kOk && put == 0, "a write of no bytes");
  std::uint8_t buffer[16] = {};
  std::size_t got = 0;
  expect(host().read(handle, 3, buffer, sizeof buffer, got) == b1tob2::kOk && got == 7 &&
             std::string_view(reinterpret_cast<const char*>(buffer), got) == "3abc789",
         "a read at an offset sees the write, and a write of no bytes cut nothing");
  expect(host().read(handle, 10, buffer, sizeof buffer, got) == b1tob2::kOk && got == 0,
         "a read at the end gives 0 bytes");
  expect(host().sync(handle) == b1tob2::kOk, "commit succeeds");
  expect(host().close(handle) == b1tob2::kOk, "close succeeds");
  expect(host().remove(here, "DATA.DAT") == b1tob2::kOk, "the file is deleted");
}

void checkFileStates() {
  expect(makeFile("STATE.DAT", "12345"), "a file of 5 bytes");
  OsHandle handle = kNoHandle;
  FileState opened;
  FileState byName;
  expect(host().openExisting(here, "STATE.DAT", handle) == b1tob2::kOk &&
             host().fileState(handle, opened) == b1tob2::kOk && opened.length == 5,
         "the state of the open file");
  expect(host().fileStateOf(here, "state.dat", byName) == b1tob2::kOk && byName == opened,
         "the state by name, in any letter case, equals the state by handle");
  expect(opened.modified != 0 && opened.changed == 0, "a modification mark, no change time");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("678");
  std::size_t put = 0;
  expect(host().write(handle, 5, bytes, 3, put) == b1tob2::kOk && put == 3, "a write that appends");
  FileState written;
  expect(host().fileState(handle, written) == b1tob2::kOk && written.length == 8 && written != opened &&
             written.sameFile(opened),
         "a write changes the state, not the identity");
  expect(host().close(handle) == b1tob2::kOk, "close");
  expect(host().fileStateOf(here, "STATE.DAT", byName) == b1tob2::kOk && byName.length == 8 && byName != opened,
         "the entry shows the write");
  expect(makeFile("OTHER.DAT", "12345678") && host().fileStateOf(here, "OTHER.DAT", byName) == b1tob2::kOk &&
             !byName.sameFile(written),
         "another name is another file");
  expect(host().remove(here, "STATE.DAT") == b1tob2::kOk && host().remove(here, "OTHER.DAT") == b1tob2::kOk,
         "both deleted");
}

void checkLockFile() {
  OsHandle lock = kNoHandle;
  expect(host().createLock(here, "B1TOB2.LCK", lock) == b1tob2::kOk, "createLock makes the lock file");
  OsHandle second = kNoHandle;
  expect(host().createLock(here, "b1tob2.lck", second) == b1tob2::kAccessDenied && second == kNoHandle,
         "a second createLock fails with 5, in any letter case");
  expect(exists("B1TOB2.LCK"), "and lookUp then finds the name taken");
  bool held = true;
  expect(host().lockHeld(here, "B1TOB2.LCK", held) == b1tob2::kOk && !held, "no other run holds a lock on DOS");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("DOS 1234\r\n");
  std::size_t put = 0;
  expect(host().write(lock, 0, bytes, 10, put) == b1tob2::kOk && put == 10, "the lock file takes its text");
  expect(host().close(lock) == b1tob2::kOk && contentOf("B1TOB2.LCK") == "DOS 1234\r\n",
         "the lock file stays with its text when closed");
  OsHandle reader = kNoHandle;
  bool writable = false;
  expect(host().openForReading(here, "B1TOB2.LCK", reader, writable) == b1tob2::kOk &&
             host().closeInBackground(reader) == b1tob2::kOk,
         "closeInBackground closes a handle");
  expect(host().remove(here, "B1TOB2.LCK") == b1tob2::kOk, "the lock file deleted");
}

void checkReadOnly() {
  expect(makeFile("SOURCE.DAT", "source") && makeFile("TARGET.DAT", "target"), "two files");
  OsHandle source = kNoHandle;
  OsHandle target = kNoHandle;
  expect(dos::setAttributes("SOURCE.DAT", dos::kAttrReadOnly | dos::kAttrArchive) == 0, "the read-only attribute set");
  std::uint16_t kept = 0;
  if (dos::getAttributes("SOURCE.DAT", kept) != 0 || (kept & dos::kAttrReadOnly) == 0) {
    skip(9, "read-only: this DOS keeps no read-only attribute (DOSBox on a host directory)");
    expect(host().remove(here, "SOURCE.DAT") == b1tob2::kOk && host().remove(here, "TARGET.DAT") == b1tob2::kOk,
           "both deleted");
    return;
  }
  expect(host().openExisting(here, "SOURCE.DAT", source) == b1tob2::kAccessDenied,
         "openExisting of a read-only file gives 5");
  bool writable = true;
  expect(host().openForReading(here, "SOURCE.DAT", source, writable) == b1tob2::kOk && !writable,
         "openForReading opens it and says it is not writable");
  std::string notKept;
  expect(host().openExisting(here, "TARGET.DAT", target) == b1tob2::kOk &&
             host().copyAttributes(source, target, notKept) == b1tob2::kOk,
         "copyAttributes onto an open file");
  std::uint16_t attributes = 0;
  expect(dos::getAttributes("TARGET.DAT", attributes) == 0 && (attributes & dos::kAttrReadOnly) != 0,
         "the target has the read-only attribute");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("T");
  std::size_t put = 0;
  expect(host().write(target, 0, bytes, 1, put) == b1tob2::kOk && put == 1,
         "the open handle still writes after the attribute is set");
  expect(host().close(target) == b1tob2::kOk && host().close(source) == b1tob2::kOk, "both closed");
  expect(host().rename(here, "TARGET.DAT", "RENAMED.DAT") == b1tob2::kOk, "a read-only file can be renamed");
  for (const char* name : {"SOURCE.DAT", "RENAMED.DAT"}) {
    expect(dos::setAttributes(name, 0) == 0 && host().remove(here, name) == b1tob2::kOk,
           "attribute cleared, file deleted");
  }
}

void checkDirectory() {
  // 39h, make directory: the runtime has no wrapper of its own for it.
  const char* const name = "SUBDIR";
  std::uint16_t ax = 0x3900;
  bool carry = false;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "d"(name) : "memory");
  expect(!carry, "a directory made");
  OsHandle handle = kNoHandle;
  bool writable = false;
  expect(host().openExisting(here, name, handle) == b1tob2::kAccessDenied, "openExisting of a directory gives 5");
  expect(host().openForReading(here, name, handle, writable) == b1tob2::kAccessDenied,
         "openForReading of a directory gives 5");
  expect(host().create(here, name, handle) == b1tob2::kAccessDenied && handle == kNoHandle && exists(name),
         "create fails with 5 on a directory and leaves it");
  ax = 0x3A00;  // remove directory
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "d"(name) : "memory");
  expect(!carry, "the directory removed");
}

void checkDevices() {
  // Names DOS gives to its devices, whatever extension follows them: each
  // is an entry, and none is opened or made as a file. (DOSBox here has no
  // AUX: its serial ports are off.)
  for (const char* name : {"CON", "NUL", "PRN", "nul.dat", "CON.TMP"}) {
    OsHandle handle = kNoHandle;
    bool writable = false;
    expect(host().openExisting(here, name, handle) == b1tob2::kAccessDenied && handle == kNoHandle,
           "openExisting of a device's name gives 5");
    expect(host().openForReading(here, name, handle, writable) == b1tob2::kAccessDenied && handle == kNoHandle,
           "openForReading of a device's name gives 5");
    expect(host().create(here, name, handle) == b1tob2::kAccessDenied && handle == kNoHandle,
           "create of a device's name gives 5");
    expect(host().createLock(here, name, handle) == b1tob2::kAccessDenied && handle == kNoHandle,
           "createLock of a device's name gives 5");
    expect(exists(name), "a device's name is an entry");
  }
}

void checkWorkingDirectory() {
  // The one directory handle: a state of its own that stays, which no
  // file's handle or state is.
  FileState first;
  FileState again;
  expect(host().fileState(here, first) == b1tob2::kOk && first.length == 0, "the state of the working directory");
  expect(makeFile("FILE.DAT", "file"), "a file");
  OsHandle files[3] = {kNoHandle, kNoHandle, kNoHandle};
  bool opened = true;
  bool distinct = true;
  for (OsHandle& file : files) {
    bool writable = false;
    opened = opened && host().openForReading(here, "FILE.DAT", file, writable) == b1tob2::kOk;
    FileState state;
    distinct = distinct && file != here && host().fileState(file, state) == b1tob2::kOk && !state.sameFile(first);
  }
  expect(opened && distinct, "no open file is the directory, by handle or by identity");
  expect(host().fileState(here, again) == b1tob2::kOk && again == first,
         "the directory's state stays the same while files are opened in it");
  for (OsHandle file : files) (void)host().close(file);
  expect(host().remove(here, "FILE.DAT") == b1tob2::kOk, "the file deleted");
}

void checkLargeFiles() {
  // check_platform.sh leaves two files here, sparse on the host: one of
  // 2 GiB - 1 bytes, whose every byte an absolute seek reaches, and one of
  // 2 GiB, refused with 156 before it is opened. Both are deleted.
  OsHandle handle = kNoHandle;
  bool writable = false;
  expect(host().openForReading(here, "LARGEST.DAT", handle, writable) == b1tob2::kOk &&
             host().close(handle) == b1tob2::kOk,
         "a file of 2 GiB - 1 bytes opens");
  handle = kNoHandle;
  expect(host().openExisting(here, "TOOLARGE.DAT", handle) == b1tob2::kSeekError && handle == kNoHandle,
         "openExisting of a file of 2 GiB gives 156");
  expect(host().openForReading(here, "TOOLARGE.DAT", handle, writable) == b1tob2::kSeekError && handle == kNoHandle,
         "openForReading of a file of 2 GiB gives 156");
  expect(host().remove(here, "LARGEST.DAT") == b1tob2::kOk && host().remove(here, "TOOLARGE.DAT") == b1tob2::kOk,
         "both deleted");
}

// Sets DOS's date (2Bh); false when DOS refuses it. (DOSBox ignores a
// new time of day, 2Dh, so only the date can be set.)
bool setDate(const dos::Date& day) {
  std::uint16_t ax = 0x2B00;
  asm volatile("int $0x21"
               : "+a"(ax)
               : "c"(day.year), "d"(static_cast<std::uint16_t>(day.month << 8 | day.day))
               : "memory");
  return (ax & 0xFF) == 0;
}

// Seconds since midnight.
std::int32_t secondsOf(const dos::Time& time) { return (time.hour * 60 + time.minute) * 60 + time.second; }

void checkClock() {
  // Known days, set as DOS's local date: secondsNow counts from 1970 to
  // their start, plus the time of day read around it. The date is set
  // back afterwards.
  const dos::Date today = dos::date();
  const struct {
    dos::Date day;
    std::int64_t start;
    const char* what;
  } days[] = {
      {{1980, 1, 1}, 315532800, "secondsNow on 1980-01-01"},
      {{2000, 3, 1}, 951868800, "secondsNow on 2000-03-01, after a leap day of a century"},
      {{2023, 3, 1}, 1677628800, "secondsNow on 2023-03-01, in a year without leap day"},
      {{2024, 2, 29}, 1709164800, "secondsNow on 2024-02-29"},
      {{2024, 12, 31}, 1735603200, "secondsNow on 2024-12-31"},
      {{2099, 12, 31}, 4102358400, "secondsNow on 2099-12-31, in DOS's last year"},
  };
  for (const auto& c : days) {
    const bool set = setDate(c.day);
    const std::int32_t before = secondsOf(dos::time());
    const std::int64_t seconds = host().secondsNow();
    const std::int32_t after = secondsOf(dos::time());
    expect(set && seconds >= c.start + before && seconds <= c.start + after, c.what);
  }
  expect(setDate(today), "the date set back");
  expect(host().secondsNow() >= 1767225600, "secondsNow is after 2026-01-01 (the host's date, in DOSBox)");

  const dos::Time before = dos::time();
  host().pause();
  const dos::Time after = dos::time();
  constexpr std::int32_t kDay = 8640000;  // hundredths: a wait past midnight
  const std::int32_t waited =
      ((secondsOf(after) - secondsOf(before)) * 100 + after.hundredths - before.hundredths + kDay) % kDay;
  expect(waited >= 5, "pause waits a tick of the clock at least");
}

// Duplicates `handle` (45h); 0xFFFF when DOS refuses.
std::uint16_t duplicate(std::uint16_t handle) {
  std::uint16_t ax = 0x4500;
  bool carry = false;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "b"(handle) : "memory");
  return carry ? 0xFFFF : ax;
}

// Makes `target` another handle of what `source` is open on (46h).
bool duplicateOnto(std::uint16_t source, std::uint16_t target) {
  std::uint16_t ax = 0x4600;
  bool carry = false;
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "b"(source), "c"(target) : "memory");
  return !carry;
}

void checkRunFacts() {
  const std::uint32_t self = host().processId();
  expect(self != 0 && host().processRuns(self), "this program runs, under its own number");
  expect(!host().processRuns(self + 1) && !host().processRuns(0), "no other program runs");
  const std::string name = host().hostName();
  expect(!name.empty() && name.back() != ' ' && name.find('\0') == std::string::npos,
         "a machine name without padding (DOS where the network sets none)");
  bool local = true;
  expect(host().isLocalFileSystem(here, local) == b1tob2::kOk && !local, "no file system counts as local");
  std::uint64_t bytes = 0;
  std::uint64_t unit = 0;
  expect(host().freeSpace(here, bytes, unit) == b1tob2::kOk && unit >= 512 && bytes >= unit && bytes % unit == 0,
         "the free space of the directory's drive, in its clusters");

  // Standard error, turned to a file for the write.
  OsHandle file = kNoHandle;
  const std::uint16_t standardError = duplicate(dos::kStderr);
  expect(host().create(here, "STDERR.TXT", file) == b1tob2::kOk && standardError != 0xFFFF &&
             duplicateOnto(static_cast<std::uint16_t>(file), dos::kStderr),
         "standard error turned to a file");
  const std::string line = "Runtime error 5" + std::string(host().lineEnd());
  std::size_t put = 0;
  const IoError written = host().writeStandardError(line.data(), line.size(), put);
  expect(duplicateOnto(standardError, dos::kStderr) && dos::close(standardError) == 0 &&
             host().close(file) == b1tob2::kOk,
         "standard error given back");
  expect(written == b1tob2::kOk && put == line.size() && contentOf("STDERR.TXT") == "Runtime error 5\r\n",
         "writeStandardError writes to handle 2, lines ending in CR LF");
  expect(host().remove(here, "STDERR.TXT") == b1tob2::kOk, "the file deleted");
}

}  // namespace

int main() {
  expect(host().openWorkingDirectory(here) == b1tob2::kOk && here != kNoHandle, "the working directory opened");
  checkLargeFiles();
  checkWorkingDirectory();
  checkMissingNames();
  checkCreateAndRename();
  checkReadsAndWrites();
  checkFileStates();
  checkLockFile();
  checkReadOnly();
  checkDirectory();
  checkDevices();
  checkClock();
  checkRunFacts();
  expect(host().closeDirectory(here) == b1tob2::kOk, "the working directory released");
  if (firstFailure == 0) {
    printNumber(static_cast<std::uint32_t>(checkNumber));
    print(" checks passed, ");
    printNumber(static_cast<std::uint32_t>(skipped));
    print(" skipped\r\n");
  }
  return firstFailure;
}
