#pragma once

// The DOS services a file tool needs, as thin wrappers of int 21h. Each call
// is one DOS function; a failure is returned as the DOS error code (0 is
// success) and leaves the outputs untouched. Names are ASCIZ strings in the
// data segment; sizes are 16-bit, as DOS takes them.
#include <cstddef>
#include <cstdint>

namespace dos {

using Handle = std::uint16_t;
using Error = std::uint16_t;  // a DOS error code; 0 is success

inline constexpr Handle kStdout = 1;
inline constexpr Handle kStderr = 2;

// Statuses the runtime itself ends the process with.
inline constexpr std::uint8_t kExitOutOfMemory = 203;     // the heap can't hold a new
inline constexpr std::uint8_t kExitLibraryFailure = 204;  // abort, pure virtual, std::__throw_*
inline constexpr std::uint8_t kExitInterrupted = 255;     // Ctrl-C, Ctrl-Break

// The open mode of open(): one access value or'ed with one sharing value.
inline constexpr std::uint8_t kReadOnly = 0x00;
inline constexpr std::uint8_t kWriteOnly = 0x01;
inline constexpr std::uint8_t kReadWrite = 0x02;
inline constexpr std::uint8_t kShareCompatible = 0x00;
inline constexpr std::uint8_t kDenyAll = 0x10;
inline constexpr std::uint8_t kDenyWrite = 0x20;
inline constexpr std::uint8_t kDenyRead = 0x30;
inline constexpr std::uint8_t kDenyNone = 0x40;

// File attributes.
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;
// Not in a directory entry: find-first gives it to a device's name (DOS 3
// and later).
inline constexpr std::uint16_t kAttrDevice = 0x40;

enum class Origin : std::uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// Opens an existing file (3Dh) with `mode` (access | sharing).
Error open(const char* name, std::uint8_t mode, Handle& handle);
// Creates `name`, or truncates an existing one, for reading and writing (3Ch).
Error create(const char* name, std::uint16_t attributes, Handle& handle);
// Creates `name` for reading and writing; fails (80, file exists) when an
// entry of that name exists (5Bh).
Error createNew(const char* name, std::uint16_t attributes, Handle& handle);
// One read of at most `size` bytes at the file position (3Fh); `got` is 0
// only at the end of the file.
Error read(Handle handle, void* data, std::uint16_t size, std::uint16_t& got);
// One write of at most `size` bytes at the file position (40h); `put` may be
// less than `size` (a full disk). A write of 0 bytes truncates the file there.
Error write(Handle handle, const void* data, std::uint16_t size, std::uint16_t& put);
// Moves the file position to `offset` from `origin` (42h); `position` is the
// new position from the start. Seek to the end with (0, Origin::kEnd).
Error seek(Handle handle, std::int32_t offset, Origin origin, std::uint32_t& position);
// Closes the handle (3Eh).
Error close(Handle handle);
// Flushes the file's buffers and directory entry to the disk (68h).
Error commit(Handle handle);
// Deletes the file `name` (41h).
Error remove(const char* name);
// Renames `from` to `to` (56h); fails (5) when `to` exists: DOS never
// replaces a file by renaming.
Error rename(const char* from, const char* to);
// The attributes of `name` (4300h).
Error getAttributes(const char* name, std::uint16_t& attributes);
// Sets the attributes of `name` (4301h); directory and volume bits can't be set.
Error setAttributes(const char* name, std::uint16_t attributes);
// The free space of `drive` (0 the current one, 1 A:, ...) (36h): free
// clusters and the bytes of one cluster; 15 (invalid drive) when there is
// no such drive.
Error freeSpace(std::uint8_t drive, std::uint32_t& freeClusters, std::uint32_t& clusterBytes);

// The date and time of the last write of the open file (5700h), in the
// packed form of directory entries.
Error getFileTime(Handle handle, std::uint16_t& time, std::uint16_t& date);
// The device information word of the handle (4400h): bit 7 is set for a
// character device (CON, NUL, ...), clear for a disk file.
Error deviceInfo(Handle handle, std::uint16_t& info);
inline constexpr std::uint16_t kInfoIsDevice = 0x80;
// The full path `name` stands for, upper case, with drive and directories
// (C:\DATA\ZAVBBS.DAT) (60h). `path` holds 128 bytes.
Error trueName(const char* name, char* path);

// One directory entry, as find-first and find-next fill it in. `reserved`
// carries the search state from one call to the next.
struct [[gnu::packed]] FindData {
  std::uint8_t reserved[21];
  std::uint8_t attributes;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];  // ASCIZ, 8.3, upper case
};
static_assert(sizeof(FindData) == 43);

// The first entry matching `pattern` (wildcards allowed) whose attributes
// are within `attributes` (plain files always match) (4Eh). Fails with 18
// (no more files) when none matches.
Error findFirst(const char* pattern, std::uint16_t attributes, FindData& entry);
// The next entry of the search `entry` came from (4Fh); 18 at the end.
Error findNext(FindData& entry);

// The local date (2Ah): year 1980 to 2099, month 1 to 12, day 1 to 31.
struct Date {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;

  bool operator==(const Date&) const = default;
};
Date date();
// The local time of day (2Ch), in steps of the BIOS clock (about 55 ms).
struct Time {
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t hundredths;
};
Time time();
// The BIOS clock's count of ticks since midnight (about 18.2 a second),
// read from the BIOS data area: int 1Ah would take the midnight flag away
// from DOS, whose date then stops.
std::uint32_t biosTicks();
// Asks for the status of standard input (0Bh), where DOS looks for a
// pending Ctrl-C or Ctrl-Break (and calls int 23h): a waiting loop that
// makes no other DOS call calls it to stay interruptible.
void checkBreak();

// The current drive (19h): 0 is A:, 1 is B:, and so on.
std::uint8_t currentDrive();
// Makes `drive` (0 is A:) the current drive (0Eh); false when DOS has no
// such drive and the current one stays.
bool setCurrentDrive(std::uint8_t drive);
// The current directory of `drive` (0: the current drive, 1 is A:), without
// drive and leading backslash (47h); `path` holds 64 bytes.
Error currentDirectory(std::uint8_t drive, char* path);
// Makes `name` the current directory of the drive it names, else of the
// current drive (3Bh); the current drive stays.
Error changeDirectory(const char* name);
// Notes the current drive and the current directories of it and of `drive`
// (0 is A:), which exit() and Ctrl-C then make current again: DOS keeps
// them for the whole machine, not for the process. Only the first call
// notes anything; it fails, noting nothing, when `drive` is no drive.
Error keepDirectories(std::uint8_t drive);

// The network machine name (5E00h): 15 characters padded with spaces, and
// a terminating 0, in `name` (16 bytes); `named` becomes false where none
// is set (no network software; DOSBox).
Error machineName(char* name, bool& named);
// The segment of the running program's PSP (62h): the one number that
// tells programs apart under DOS.
std::uint16_t programSegment();

struct Version {
  std::uint8_t major;
  std::uint8_t minor;
};
// The DOS version the process runs on (30h).
Version version();

// What DOS knows of the last failed call (59h).
struct ExtendedError {
  std::uint16_t code;
  std::uint8_t errorClass;
  std::uint8_t action;
  std::uint8_t locus;
};
ExtendedError extendedError();

// Writes all `size` bytes to `handle`: false when a write fails or stores
// nothing.
bool writeAll(Handle handle, const void* data, std::size_t size);
// Ends the process at once with `status` (4Ch): no destructors, no atexit
// functions. DOS closes the open files. The drive and directories
// keepDirectories noted are made current again first.
[[noreturn]] void exit(std::uint8_t status);

// The heap behind operator new: bytes free in all, and the largest block
// one allocation can get.
struct HeapState {
  std::size_t freeBytes;
  std::size_t largestBlock;
};
HeapState heapState();

}  // namespace dos
