// The DOS platform through the seam, run under DOSBox by check_platform.sh
// in an empty directory. Each check prints "FAIL n: what" when it fails;
// the program ends with the number of the first failing check (0 when all
// pass) after printing "N checks passed, M skipped" (a skipped group says
// why on a line of its own). The files it makes are deleted again.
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

// Creates `name` holding `text`; false when any step fails.
bool makeFile(const std::string& name, std::string_view text) {
  OsHandle handle = kNoHandle;
  if (host().create(name, handle) != b1tob2::kOk) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t put = 0;
  const bool written = text.empty() || (host().write(handle, 0, bytes, text.size(), put) == b1tob2::kOk &&
                                         put == text.size());
  return host().close(handle) == b1tob2::kOk && written;
}

// What the file `name` holds, read through openForReading; "?" on failure.
std::string contentOf(const std::string& name) {
  OsHandle handle = kNoHandle;
  bool writable = false;
  if (host().openForReading(name, handle, writable) != b1tob2::kOk) return "?";
  std::string text;
  std::uint8_t buffer[64];
  std::size_t got = 0;
  while (host().read(handle, text.size(), buffer, sizeof buffer, got) == b1tob2::kOk && got > 0) {
    text.append(reinterpret_cast<const char*>(buffer), got);
  }
  (void)host().close(handle);
  return text;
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
      {"openExisting of a missing name gives 2", host().openExisting(missing, handle)},
      {"openForReading of a missing name gives 2", host().openForReading(missing, handle, writable)},
      {"fileStateOf of a missing name gives 2", host().fileStateOf(missing, state)},
      {"lockFile of a missing name gives 2", host().lockFile(missing, handle, state)},
      {"remove of a missing name gives 2", host().remove(missing)},
      {"rename of a missing name gives 2", host().rename(missing, "OTHER.DAT")},
  };
  for (const auto& c : cases) expect(c.got == b1tob2::kFileNotFound, c.what);
  expect(!host().entryExists(missing), "a missing name is no entry");
  // 3 on DOS; DOSBox says 2.
  const IoError noDirectory = host().openExisting("NODIR\\A.DAT", handle);
  expect(noDirectory == b1tob2::kPathNotFound || noDirectory == b1tob2::kFileNotFound,
         "a name in a missing directory gives 3 (DOSBox: 2)");
}

void checkCreateAndRename() {
  expect(makeFile("FIRST.DAT", "first") && makeFile("SECOND.DAT", "second"), "two new files");
  OsHandle handle = kNoHandle;
  expect(host().create("FIRST.DAT", handle) == b1tob2::kAccessDenied, "create-new fails with 5 on an existing name");
  expect(host().create("first.dat", handle) == b1tob2::kAccessDenied, "and on the name in another letter case");
  expect(contentOf("FIRST.DAT") == "first", "a refused create leaves the file as it was");
  expect(!host().renamesOver(), "renamesOver() is false");
  expect(host().rename("SECOND.DAT", "FIRST.DAT") == b1tob2::kAccessDenied,
         "rename onto an existing name fails with 5");
  expect(contentOf("FIRST.DAT") == "first" && contentOf("SECOND.DAT") == "second",
         "a refused rename changes neither file");
  expect(host().rename("SECOND.DAT", "THIRD.DAT") == b1tob2::kOk && contentOf("THIRD.DAT") == "second" &&
             !host().entryExists("SECOND.DAT"),
         "rename to a new name moves the file");
  expect(host().entryExists("third.dat"), "names are found regardless of letter case");
  bool listed = false;
  for (const std::string& name : host().listWorkingDirectory()) listed = listed || name == "THIRD.DAT";
  expect(listed, "the directory lists the file by its upper-case name");
  std::string path;
  expect(host().resolveLinks("THIRD.DAT", path) == b1tob2::kOk && path == "THIRD.DAT", "no links: the path is the name");
  expect(host().remove("FIRST.DAT") == b1tob2::kOk && host().remove("THIRD.DAT") == b1tob2::kOk &&
             !host().entryExists("FIRST.DAT"),
         "remove deletes a file");
}

void checkReadsAndWrites() {
  expect(makeFile("DATA.DAT", "0123456789"), "a file of 10 bytes");
  OsHandle handle = kNoHandle;
  expect(host().openExisting("DATA.DAT", handle) == b1tob2::kOk, "openExisting of a writable file");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("abc");
  std::size_t put = 0;
  expect(host().write(handle, 4, bytes, 3, put) == b1tob2::kOk && put == 3, "a write at an offset");
  expect(host().write(handle, 2, bytes, 0, put) == b1tob2::kOk && put == 0, "a write of no bytes");
  std::uint8_t buffer[16] = {};
  std::size_t got = 0;
  expect(host().read(handle, 3, buffer, sizeof buffer, got) == b1tob2::kOk && got == 7 &&
             std::string_view(reinterpret_cast<const char*>(buffer), got) == "3abc789",
         "a read at an offset sees the write, and a write of no bytes cut nothing");
  expect(host().read(handle, 10, buffer, sizeof buffer, got) == b1tob2::kOk && got == 0, "a read at the end gives 0 bytes");
  expect(host().sync(handle) == b1tob2::kOk, "commit succeeds");
  expect(host().close(handle) == b1tob2::kOk, "close succeeds");
  expect(host().remove("DATA.DAT") == b1tob2::kOk, "the file is deleted");
}

void checkFileStates() {
  expect(makeFile("STATE.DAT", "12345"), "a file of 5 bytes");
  OsHandle lock = kNoHandle;
  FileState locked;
  expect(host().lockFile("STATE.DAT", lock, locked) == b1tob2::kOk && locked.length == 5, "lockFile gives the state");
  bool held = true;
  expect(host().lockHeld("STATE.DAT", held) == b1tob2::kOk && !held, "no other run holds a lock on DOS");
  OsHandle handle = kNoHandle;
  FileState opened;
  FileState byName;
  expect(host().openExisting("STATE.DAT", handle) == b1tob2::kOk && host().fileState(handle, opened) == b1tob2::kOk,
         "the state of the open file");
  expect(opened == locked && locked.sameFile(opened), "the locked file is the opened one, unchanged");
  expect(host().fileStateOf("state.dat", byName) == b1tob2::kOk && byName == opened,
         "the state by name, in any letter case, equals the state by handle");
  expect(opened.modified != 0 && opened.changed == 0, "a modification mark, no change time");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("678");
  std::size_t put = 0;
  expect(host().write(handle, 5, bytes, 3, put) == b1tob2::kOk && put == 3, "a write that appends");
  FileState written;
  expect(host().fileState(handle, written) == b1tob2::kOk && written.length == 8 && written != opened &&
             written.sameFile(opened),
         "a write changes the state, not the identity");
  expect(host().close(handle) == b1tob2::kOk && host().unlockFile(lock) == b1tob2::kOk, "close and unlock");
  expect(host().fileStateOf("STATE.DAT", byName) == b1tob2::kOk && byName.length == 8 && byName != opened,
         "the entry shows the write");
  expect(makeFile("OTHER.DAT", "12345678") && host().fileStateOf("OTHER.DAT", byName) == b1tob2::kOk &&
             !byName.sameFile(written),
         "another name is another file");
  expect(host().remove("STATE.DAT") == b1tob2::kOk && host().remove("OTHER.DAT") == b1tob2::kOk, "both deleted");
}

void checkReadOnly() {
  expect(makeFile("SOURCE.DAT", "source") && makeFile("TARGET.DAT", "target"), "two files");
  OsHandle source = kNoHandle;
  OsHandle target = kNoHandle;
  expect(dos::setAttributes("SOURCE.DAT", dos::kAttrReadOnly | dos::kAttrArchive) == 0, "the read-only attribute set");
  std::uint16_t kept = 0;
  if (dos::getAttributes("SOURCE.DAT", kept) != 0 || (kept & dos::kAttrReadOnly) == 0) {
    skip(10, "read-only: this DOS keeps no read-only attribute (DOSBox on a host directory)");
    expect(host().remove("SOURCE.DAT") == b1tob2::kOk && host().remove("TARGET.DAT") == b1tob2::kOk, "both deleted");
    return;
  }
  FileState state;
  expect(host().openExisting("SOURCE.DAT", source) == b1tob2::kAccessDenied,
         "openExisting of a read-only file gives 5");
  expect(host().lockFile("SOURCE.DAT", source, state) == b1tob2::kAccessDenied, "lockFile of it gives 5");
  bool writable = true;
  expect(host().openForReading("SOURCE.DAT", source, writable) == b1tob2::kOk && !writable,
         "openForReading opens it and says it is not writable");
  expect(host().openExisting("TARGET.DAT", target) == b1tob2::kOk && host().copyAttributes(source, target) == b1tob2::kOk,
         "copyAttributes onto an open file");
  std::uint16_t attributes = 0;
  expect(dos::getAttributes("TARGET.DAT", attributes) == 0 && (attributes & dos::kAttrReadOnly) != 0,
         "the target has the read-only attribute");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>("T");
  std::size_t put = 0;
  expect(host().write(target, 0, bytes, 1, put) == b1tob2::kOk && put == 1,
         "the open handle still writes after the attribute is set");
  expect(host().close(target) == b1tob2::kOk && host().close(source) == b1tob2::kOk, "both closed");
  expect(host().rename("TARGET.DAT", "RENAMED.DAT") == b1tob2::kOk, "a read-only file can be renamed");
  for (const char* name : {"SOURCE.DAT", "RENAMED.DAT"}) {
    expect(dos::setAttributes(name, 0) == 0 && host().remove(name) == b1tob2::kOk, "attribute cleared, file deleted");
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
  expect(host().openExisting(name, handle) == b1tob2::kAccessDenied, "openExisting of a directory gives 5");
  expect(host().openForReading(name, handle, writable) == b1tob2::kAccessDenied,
         "openForReading of a directory gives 5");
  // 5 on DOS; DOSBox says 2.
  expect(host().create(name, handle) != b1tob2::kOk && host().entryExists(name),
         "create-new fails on a directory and leaves it");
  ax = 0x3A00;  // remove directory
  asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax) : "d"(name) : "memory");
  expect(!carry, "the directory removed");
}

}  // namespace

int main() {
  checkMissingNames();
  checkCreateAndRename();
  checkReadsAndWrites();
  checkFileStates();
  checkReadOnly();
  checkDirectory();
  if (firstFailure == 0) {
    printNumber(static_cast<std::uint32_t>(checkNumber));
    print(" checks passed, ");
    printNumber(static_cast<std::uint32_t>(skipped));
    print(" skipped\r\n");
  }
  return firstFailure;
}
