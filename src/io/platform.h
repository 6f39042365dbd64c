#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace b1tob2 {

// The bytes a record file moves per host call, set by the build for the
// host: a large block where memory is plenty, a few KiB where the data
// segment is 64 KiB (DOS).
inline constexpr std::size_t kIoBlockSize = B1TOB2_IO_BLOCK_SIZE;

// An open file of the host system. The value means nothing outside the
// Platform that produced it.
using OsHandle = std::intptr_t;
inline constexpr OsHandle kNoHandle = -1;

// What the host says of a file: which file it is (device and file number,
// the same for as long as the file exists), the marks that any change of
// its content or of its directory entries moves (length, modification and
// change times, in nanoseconds; 0 where the host keeps no such time), and,
// for an entry looked at by its name, whether it is a link of its own (a
// symbolic link, a junction) rather than a file, or something that is
// neither a regular file nor a link (`special`: a directory, a FIFO, a
// device, a socket).
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t length = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool link = false;
  bool special = false;

  bool operator==(const FileState&) const = default;
  // Whether both describe the same file, changed or not.
  bool sameFile(const FileState& other) const { return device == other.device && file == other.file; }
};

// `size` bytes in the whole blocks of `unit` bytes a file takes them in
// (Platform::freeSpace's unit; 0 counts bytes as they are).
inline std::uint64_t inBlocks(std::uint64_t size, std::uint64_t unit) {
  return unit == 0 ? size : (size + unit - 1) / unit * unit;
}

// A directory entry as the run names it to the host: the open directory
// that holds it and its name there, one component with no separator.
struct DirectoryEntry {
  OsHandle directory = kNoHandle;
  std::string name;
};

// The seam between the tool and its host: every file, console and process
// service the tool uses, and nothing more. Each call is one host operation,
// so a test can fail any single one of them on demand. Every call that can
// fail reports an IoError and leaves its outputs untouched on failure.
//
// Names and directories: the run opens the working directory once
// (openWorkingDirectory), and each directory a followed link leads to once
// (resolveLinks); every call that takes a `directory` and a `name` finds
// the name in that open directory alone, as one component, and never
// follows a link that stands under it. So no path is resolved twice: a
// directory renamed or swapped for a link meanwhile changes nothing the
// run does, and a name swapped for a link leads nowhere. Nothing that is
// not a regular file is opened at all (a FIFO, a device, a socket, a
// directory): it is refused before any open of its own (kAccessDenied,
// "not a regular file").
//
// What runs in the background, and on which threads: a platform starts no
// work of its own but one, the release of a handle given to
// closeInBackground, which may finish after that call returns (a write that
// finds the disk full waits for those releases once). The run calls it from
// its main thread and, where the build converts a file on a second thread,
// from that thread too: any call may be made from either thread on handles
// and names the other thread doesn't use at the time; changeDirectory,
// exitProcess, removeOnInterrupt and holdEndingSignals belong to the main
// thread. An interrupt may end the process at any point of any call
// (removeOnInterrupt: what goes first).
class Platform {
 public:
  virtual ~Platform() = default;

  // -- Directories --
  // Opens the working directory as the handle of every step in it; the
  // caller releases it with closeDirectory.
  virtual IoError openWorkingDirectory(OsHandle& directory) = 0;
  // Releases a directory handle of openWorkingDirectory or resolveLinks.
  virtual IoError closeDirectory(OsHandle directory) = 0;
  // Follows the entry `name` of `directory` to the file its links finally
  // lead to, hop by hop through handles: `target` becomes kNoHandle where
  // `name` is no link (the file is `name` in `directory`), else a new handle
  // of the directory that holds that file, for the caller to release;
  // `targetName` its name there; `path` its path as texts show it, relative
  // to `directory` where the links are relative, with no limit on its
  // length. A link is followed only when this process's user owns it, or
  // its owner also owns what it finally leads to, at every hop, a link
  // among the directories of a link's target included; any other gives
  // kAccessDenied, and `refusal` says why ("a link of bbsapp to a file of
  // root"). A link that leads nowhere gives kFileNotFound.
  virtual IoError resolveLinks(OsHandle directory, const std::string& name, OsHandle& target, std::string& targetName,
                               std::string& path, std::string& refusal) = 0;
  // The names in `directory`.
  virtual IoError listDirectory(OsHandle directory, std::vector<std::string>& names) = 0;
  // Flushes the entries of `directory` (creations, renames) to stable
  // storage.
  virtual IoError syncDirectory(OsHandle directory) = 0;
  // `local` becomes whether `directory` lies on a file system of this
  // machine's own kernel, where a file held open while another is renamed
  // over it simply loses its name. Not on FUSE, NFS or SMB: they move an
  // open target aside first (two steps) or refuse the rename.
  virtual IoError isLocalFileSystem(OsHandle directory, bool& local) = 0;
  // `bytes` becomes the space the file system of `directory` has free for
  // this process (POSIX: statvfs f_bavail, f_bfree for root; Windows:
  // GetDiskFreeSpaceEx; DOS: int 21h 36h), and `unit` the size of the
  // blocks a file takes it in; UINT64_MAX where the file system reports
  // no size at all, and so no room either.
  virtual IoError freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) = 0;
  // Makes the directory `name` the working directory of the process (DOS:
  // the drive it names too), before any directory is opened. DOS keeps one
  // working directory and drive for the whole machine: there the ones the
  // process started with come back when it ends, however it ends.
  virtual IoError changeDirectory(const std::string& name) = 0;

  // -- Files, by their names in an open directory --
  // Opens the existing regular file `name` for reading and writing. A file
  // without any write permission bit (on Windows: with the read-only
  // attribute) counts as read-only and gives kAccessDenied, whoever runs
  // the tool.
  virtual IoError openExisting(OsHandle directory, const std::string& name, OsHandle& handle) = 0;
  // Opens the existing regular file `name` for reading only; `writable`
  // becomes whether openExisting would open it for writing as well.
  virtual IoError openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) = 0;
  // Creates `name` as a new regular file for reading and writing, readable
  // and writable by its owner only (on Windows: no wider than the
  // directory's default). Fails when anything stands under that name, a
  // link included: nothing is ever followed, truncated or reused.
  virtual IoError create(OsHandle directory, const std::string& name, OsHandle& handle) = 0;
  // The state of the entry `name` itself (a link is not followed).
  virtual IoError fileStateOf(OsHandle directory, const std::string& name, FileState& state) = 0;
  // Creates `name` as a new regular file for reading and writing, readable
  // by every user and writable by its owner, and takes this machine's lock
  // on it (POSIX: flock; Windows: a byte-range lock), held until the handle
  // is closed or the process ends. Fails, as create does, when anything
  // stands under that name.
  virtual IoError createLock(OsHandle directory, const std::string& name, OsHandle& lock) = 0;
  // `held` becomes whether another process holds the lock of createLock on
  // the existing regular file `name`. Opens nothing for writing and keeps
  // nothing.
  virtual IoError lockHeld(OsHandle directory, const std::string& name, bool& held) = 0;
  // Deletes the entry `name` (a link itself, never its target).
  virtual IoError remove(OsHandle directory, const std::string& name) = 0;
  // Renames `from` to `to`, both in `directory`. Where renamesOver() holds,
  // in one atomic step that replaces any file `to`; elsewhere `to` must not
  // exist.
  virtual IoError rename(OsHandle directory, const std::string& from, const std::string& to) = 0;
  // Whether rename replaces an existing file in one step (POSIX, Windows).
  // Where it doesn't (DOS), a data file is first moved to its backup name.
  virtual bool renamesOver() = 0;
  // Gives the existing entry `existing` the second name `newName` in the
  // same directory (POSIX linkat(2) of the entry itself, Windows
  // CreateHardLinkW), with nothing copied; fails when anything stands
  // under `newName`. Where the file system or the host keeps no second
  // names (FAT, some shares; DOS always) `linked` becomes false and nothing
  // changes: the caller then keeps the file by a rename instead.
  virtual IoError link(OsHandle directory, const std::string& existing, const std::string& newName, bool& linked) = 0;
  // `exists` becomes whether an entry `name` exists (a link counts, even
  // dangling). A look-up that fails for any other reason than absence (a
  // dead mount, an I/O error) is an error, never "no such entry".
  virtual IoError lookUp(OsHandle directory, const std::string& name, bool& exists) = 0;
  // `refusal` becomes the error that creating, removing or renaming over the
  // entry `name` (which need not exist) would meet, as far as the host can
  // tell without trying: kWriteProtected on a read-only file system,
  // kAccessDenied where this process may not change `directory` or `name`
  // is a mount point of its own (a file bind-mounted there); kOk where
  // nothing is known to stand in the way.
  virtual IoError entryRefusal(OsHandle directory, const std::string& name, IoError& refusal) = 0;

  // -- Open files --
  // One read of at most `size` bytes at byte `offset`; `got` is 0 only at
  // or beyond the end of the file.
  virtual IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                       std::size_t& got) = 0;
  // One write of at most `size` bytes at byte `offset`; `put` may be less
  // than `size`. A write that finds the disk full first waits for the
  // releases of closeInBackground still under way and tries once more.
  virtual IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                        std::size_t& put) = 0;
  // The state of the open file (or open directory).
  virtual IoError fileState(OsHandle handle, FileState& state) = 0;
  // Releases a handle opened for reading, whatever the result, maybe in the
  // background after the call returns: it may be the last one of a
  // replaced file, and freeing a large file's blocks takes a while.
  virtual IoError closeInBackground(OsHandle handle) = 0;
  // Flushes the file's data and metadata to stable storage.
  virtual IoError sync(OsHandle handle) = 0;
  // Gives `target` the owner, group and permission bits of `source` (on
  // Windows: its owner, DACL and DOS attributes). Where `target` has them
  // already nothing is asked for; where the file system keeps no owners
  // only what it keeps is given. kAccessDenied when the process may not
  // give `target` that owner or group; `notKept` then names the owner
  // ("bbsapp:users", owner and group; on Windows the owner).
  virtual IoError copyAttributes(OsHandle source, OsHandle target, std::string& notKept) = 0;
  // Gives `target` the access control list and the extended attributes of
  // `source` (POSIX: system.posix_acl_access, user.*; security.* and
  // trusted.* as far as the process may), after copyAttributes.
  // kAccessDenied, with `notKept` as there, when the process may not.
  virtual IoError copyExtendedAttributes(OsHandle source, OsHandle target, std::string& notKept) = 0;
  // `keepable` becomes whether copyAttributes from `source` onto a file this
  // process creates would succeed, as far as the host can tell without
  // trying; `notKept` becomes what copyAttributes would say when not.
  virtual IoError ownerKeepable(OsHandle source, bool& keepable, std::string& notKept) = 0;
  // Releases the handle, whatever the result.
  virtual IoError close(OsHandle handle) = 0;

  // -- The process --
  // What a lock file says of the run that holds it: this machine's name,
  // this process's number, whether the process `id` of this machine is
  // running, and the time in seconds since 1970-01-01 00:00 UTC (DOS: its
  // local time, the only clock it has).
  virtual std::string hostName() = 0;
  virtual std::uint32_t processId() = 0;
  virtual bool processRuns(std::uint32_t id) = 0;
  virtual std::int64_t secondsNow() = 0;
  // Whether the running process `id` is known to have started after
  // `seconds` (since 1970 UTC): then it is not the process that wrote a lock
  // file at that time, but a later one that got its number. False when the
  // host can't tell.
  virtual bool processStartedAfter(std::uint32_t id, std::int64_t seconds) = 0;
  // The name of the user that runs the process `id` of this machine; empty
  // where the host can't tell (or keeps no users).
  virtual std::string processOwner(std::uint32_t id) {
    (void)id;
    return {};
  }
  // Waits about a tenth of a second; a keyboard interrupt still ends the
  // process.
  virtual void pause() = 0;

  // One write of at most `size` bytes to standard output; `put` may be less.
  virtual IoError writeConsole(const char* data, std::size_t size, std::size_t& put) = 0;
  // One write of at most `size` bytes to standard error; `put` may be less.
  virtual IoError writeStandardError(const char* data, std::size_t size, std::size_t& put) = 0;
  // The end of a text line as the host ends them (standard error, the lock
  // file's line): "\n", or "\r\n" on DOS and Windows.
  virtual std::string_view lineEnd() = 0;
  // The host's own words for `error` as the last call of this platform
  // that failed with it reported it (POSIX: strerror; Windows: the system's
  // message); errorMessage(error) where no call gave that error (a changed
  // file, a short write) or the host has no words (DOS).
  virtual std::string errorText(IoError error) = 0;
  // Whether the console's character set is UTF-8 (else code page 437 bytes).
  virtual bool consoleIsUtf8() = 0;
  // Ends the process at once with `status`; open files are left as they are.
  [[noreturn]] virtual void exitProcess(int status) = 0;
  // Makes `entries` the files that an end of the process by Ctrl-C (255)
  // or a deadly signal removes, in this order, before the process ends as
  // it would have (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT; Windows: Ctrl-C,
  // Ctrl-Break and the console's close; DOS: none, its Ctrl-C ends the
  // process inside a DOS call). Empty: none. The entries are prepared
  // here, so that the handler does nothing but remove them, each by its
  // name in its open directory.
  virtual void removeOnInterrupt(const std::vector<DirectoryEntry>& entries) = 0;
  // Whether an argument that begins with '/' is an option, in any letter
  // case (DOS, Windows), rather than a path (POSIX).
  virtual bool takesSlashOptions() = 0;
  // While `held`, keeps the ending signals of removeOnInterrupt from the
  // calling thread (one that arrives meanwhile waits), so that a thread it
  // starts then takes none of them: they reach the main thread alone, which
  // alone changes that list (POSIX; elsewhere nothing).
  virtual void holdEndingSignals(bool held) { (void)held; }
};

// Writes all `size` bytes by calling `writeOnce(data, size, put)` until
// they are stored: a call that stores nothing gives kShortWrite, a refused
// one its error.
template <typename Byte, typename WriteOnce>
IoError writeFully(const Byte* data, std::size_t size, WriteOnce writeOnce) {
  while (size > 0) {
    std::size_t put = 0;
    if (const IoError error = writeOnce(data, size, put); error != kOk) return error;
    if (put == 0) return kShortWrite;
    data += put;
    size -= put;
  }
  return kOk;
}

// Writes all of `text` to standard output.
inline IoError writeConsoleFully(Platform& platform, std::string_view text) {
  return writeFully(text.data(), text.size(), [&](const char* data, std::size_t size, std::size_t& put) {
    return platform.writeConsole(data, size, put);
  });
}

// The platform of the machine the tool runs on. Creating it changes
// nothing in the process.
Platform& hostPlatform();

// Prepares the process for a run, once, before anything else: takes the
// console's locale from the environment, makes Ctrl-C (and Ctrl-Break)
// end the process with 255, and SIGTERM, SIGHUP and SIGQUIT by the signal,
// each as soon as the files of removeOnInterrupt are removed, and makes a closed pipe on standard
// output and a file-size limit failed writes instead of deadly signals
// (POSIX); makes a drive that is not ready fail a call instead of asking
// (Windows).
void prepareProcess();

// The program's arguments after its name, in UTF-8 where the host has
// other ways of writing them (Windows: from the wide command line, as
// `argv` is in the ANSI code page); elsewhere `argv` as it is.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace b1tob2
