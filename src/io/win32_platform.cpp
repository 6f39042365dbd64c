// The host platform on Windows. File names are UTF-8 in the tool and
// UTF-16 for the system. Files are shared as POSIX shares them: another
// process may read, write, rename or delete a file the tool holds open.
// A converted file gets the original's security descriptor (owner, group
// and DACL) besides its DOS attributes, as ReplaceFileW would keep them;
// only the owner may be refused, and then nothing is replaced.
//
// Every name is found in an open directory: each step opens its one
// component relative to the directory's handle (NtCreateFile with
// OBJECT_ATTRIBUTES.RootDirectory), never following a junction or link
// that stands under it (FILE_OPEN_REPARSE_POINT), and renames, deletes and
// links through a handle opened so, relative to the same directory. A
// directory renamed, or swapped for a junction (which any user may make),
// after it was opened changes nothing a step does.
//
// The lock of a run is a byte-range lock on its lock file (see createLock),
// far past the file's few bytes of text, so that other runs can still read
// who holds it. The system drops it when the handle closes or the process
// dies; an SMB server enforces byte-range locks for all its clients, so
// there it also keeps out runs on other machines.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/platform.h"

namespace b1tob2 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The DOS attributes a converted file takes over from the original.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The system error of the last failed call, and what the tool made of it:
// errorText gives the system's words only for that very error.
thread_local DWORD lastSystemError = 0;
thread_local IoError lastSystemIoError = kOk;

IoError systemError(DWORD code, Direction direction) {
  lastSystemError = code;
  lastSystemIoError = ioErrorFromWin32(code, direction);
  return lastSystemIoError;
}

IoError lastError(Direction direction) { return systemError(GetLastError(), direction); }

HANDLE win(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The most one ReadFile or WriteFile is asked to move: they count in 32 bits.
DWORD transferSize(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30)); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// `text` (UTF-8) as UTF-16; false, with the system's error set, when it is
// not valid UTF-8.
bool toWide(const std::string& text, std::wstring& wide) {
  if (text.empty()) {
    wide.clear();
    return true;
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), length) != length) {
    return false;
  }
  wide = std::move(result);
  return true;
}

std::string toUtf8(const wchar_t* wide, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

std::string toUtf8(const std::wstring& wide) { return toUtf8(wide.data(), static_cast<int>(wide.size())); }

// The system's words for the error `code`, without the closing full stop
// and line end; the tool's own where the system has none.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length == 0 ? std::string() : toUtf8(text, static_cast<int>(length));
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? errorMessage(ioErrorFromWin32(code, Direction::kRead)) : message;
}

// An owned file handle, closed when the object goes.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle owned(HANDLE handle) { return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

OsHandle released(OwnedHandle& handle) { return reinterpret_cast<OsHandle>(handle.release()); }

// `path` as the rest of the tool writes paths: no "\\?\" or "\??\" prefix,
// and '/' between the parts.
std::string portablePath(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\") || path.starts_with(L"\\??\\UNC\\")) {
    path.replace(0, 8, L"\\\\");
  } else if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\")) {
    path.erase(0, 4);
  }
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return toUtf8(path);
}

// Ends the process at once: no clean-up, open files left as they are.
[[noreturn]] void endProcess(UINT status) {
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);  // not reached: terminating the own process doesn't return
}

void removeFilesOfRun();

// Ctrl-C and Ctrl-Break end the process with no message, status 255, and
// the console's close as the system ends it, each after the run's own files
// are removed (removeOnInterrupt). The handler runs on a thread of its own.
BOOL WINAPI exitOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  removeFilesOfRun();
  if (event == CTRL_CLOSE_EVENT) return FALSE;
  endProcess(255);
}

// A 64-bit count of 100 ns from two 32-bit halves.
std::int64_t ticks(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

IoError stateOf(HANDLE file, FileState& state) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
    return lastError(Direction::kRead);
  }
  state = FileState{info.dwVolumeSerialNumber,
                    static_cast<std::uint64_t>(ticks(info.nFileIndexHigh, info.nFileIndexLow)),
                    static_cast<std::uint64_t>(ticks(info.nFileSizeHigh, info.nFileSizeLow)),
                    ticks(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime) * 100,
                    times.ChangeTime.QuadPart * 100};
  return kOk;
}

// -- Names relative to a directory handle --

// The native calls that take a name relative to a directory handle, which
// kernel32 has no form of. MinGW-w64 declares them (winternl.h) but links
// no ntdll by default; ntdll is in every process, so they are looked up
// there once.
// NtSetInformationFile takes its class as a number here: MinGW-w64's
// FILE_INFORMATION_CLASS ends before the classes of Windows 10.
using SetInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

struct NativeCalls {
  decltype(&NtCreateFile) createFile;
  SetInformationFile setInformation;
  decltype(&NtQueryVolumeInformationFile) queryVolume;
  decltype(&RtlNtStatusToDosError) statusToError;
};

template <typename Function>
Function ntdllFunction(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

const NativeCalls& native() {
  static const NativeCalls calls{ntdllFunction<decltype(&NtCreateFile)>("NtCreateFile"),
                                 ntdllFunction<SetInformationFile>("NtSetInformationFile"),
                                 ntdllFunction<decltype(&NtQueryVolumeInformationFile)>("NtQueryVolumeInformationFile"),
                                 ntdllFunction<decltype(&RtlNtStatusToDosError)>("RtlNtStatusToDosError")};
  return calls;
}

// The system error of a native call's status, ERROR_SUCCESS for success.
DWORD errorOf(NTSTATUS status) { return status >= 0 ? ERROR_SUCCESS : native().statusToError(status); }

constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);

// What a directory handle of the run may do: find names in it and tell
// its state (listDirectory and syncDirectory reopen it for more).
constexpr ACCESS_MASK kDirectoryAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, as NtCreateFile
// takes them: an entry as it stands, a folder or a link itself included.
constexpr ULONG kAsItStands = FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;

// Opens, or with FILE_CREATE creates, the entry `name` of the open
// directory `directory` alone, as CreateFileW opens a path: in any letter
// case, shared as kShareAll, for synchronous calls. An empty `name` opens
// anew the file or directory `directory` is a handle of. The system's
// error; ERROR_SUCCESS when `opened` holds the handle.
DWORD openAt(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
             OwnedHandle& opened) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE file = nullptr;
  const NTSTATUS result = native().createFile(&file, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                              FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                                              options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // CreateFileW's own word for a name that is taken.
  if (result == kObjectNameCollision) return ERROR_FILE_EXISTS;
  if (result < 0) return errorOf(result);
  opened.reset(file);
  return ERROR_SUCCESS;
}

// `name` as the system is asked for it: one component of a directory,
// never a path, a stream ("NAME:stream"), "." or "..". The system's error
// where it is none (ERROR_INVALID_NAME) or no valid UTF-8.
DWORD entryName(const std::string& name, std::wstring& wide) {
  if (!toWide(name, wide)) return GetLastError();
  if (wide.empty() || wide == L"." || wide == L".." || wide.find_first_of(L"\\/:") != std::wstring::npos) {
    return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

// Opens the entry `name` of `directory` as it stands with `access`.
DWORD openEntry(OsHandle directory, const std::string& name, ACCESS_MASK access, OwnedHandle& entry) {
  std::wstring wide;
  const DWORD error = entryName(name, wide);
  return error != ERROR_SUCCESS ? error : openAt(win(directory), wide, access, FILE_OPEN, kAsItStands, entry);
}

// Creates `name` in `directory` as a new regular file with `access`.
// FILE_CREATE fails on anything under the name, a link included; the new
// file takes the directory's default access.
IoError createNew(OsHandle directory, const std::string& name, DWORD access, OsHandle& handle) {
  std::wstring wide;
  OwnedHandle file;
  DWORD error = entryName(name, wide);
  if (error == ERROR_SUCCESS) {
    error = openAt(win(directory), wide, access, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file);
  }
  if (error != ERROR_SUCCESS) return systemError(error, Direction::kWrite);
  handle = released(file);
  return kOk;
}

// What an open entry is: its attributes and, for a reparse point, its tag.
struct EntryKind {
  DWORD attributes = 0;
  DWORD tag = 0;

  bool directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool reparsePoint() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  // A junction or a symbolic link, which resolveLinks follows.
  bool followedLink() const {
    return reparsePoint() && (tag == IO_REPARSE_TAG_MOUNT_POINT || tag == IO_REPARSE_TAG_SYMLINK);
  }
  // A reparse point that stands for the file's own content (deduplicated,
  // compressed by the system, kept in the cloud), which its file system
  // filter shows when the file is opened through it: not one that names
  // another file (any link) nor a socket.
  bool contentReparsePoint() const {
    return reparsePoint() && !IsReparseTagNameSurrogate(tag) && tag != IO_REPARSE_TAG_AF_UNIX;
  }
};

DWORD kindOf(HANDLE entry, EntryKind& kind) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) return GetLastError();
  kind = EntryKind{info.FileAttributes, info.ReparseTag};
  return ERROR_SUCCESS;
}

// A regular file of the disk: not a directory, device, pipe, socket or
// link. FIFOs and devices stand in no Windows folder, but a Unix one under
// Wine does.
bool isDiskFile(HANDLE entry, const EntryKind& kind) {
  return GetFileType(entry) == FILE_TYPE_DISK && !kind.directory() &&
         (!kind.reparsePoint() || kind.contentReparsePoint());
}

// Opens the existing regular file `name` of `directory` with `access`.
// Whatever stands under the name is first opened as it stands, for its
// attributes alone: only a regular file is then opened anew, through that
// very handle, for reading or writing; anything else (a folder, a link, a
// device or pipe) is refused with kAccessDenied and never read. `writable`
// tells whether the file lacks the read-only attribute.
IoError openRegular(OsHandle directory, const std::string& name, DWORD access, OsHandle& handle, bool& writable) {
  OwnedHandle entry;
  EntryKind kind;
  DWORD error = openEntry(directory, name, FILE_READ_ATTRIBUTES, entry);
  if (error == ERROR_SUCCESS) error = kindOf(entry.get(), kind);
  if (error != ERROR_SUCCESS) return systemError(error, Direction::kRead);
  if (!isDiskFile(entry.get(), kind)) return kAccessDenied;
  // The content of a reparse point of the file's own comes through its
  // filter: that one is opened following it.
  const ULONG options = FILE_NON_DIRECTORY_FILE | (kind.reparsePoint() ? 0 : FILE_OPEN_REPARSE_POINT);
  OwnedHandle file;
  if (error = openAt(entry.get(), L"", access, FILE_OPEN, options, file); error != ERROR_SUCCESS) {
    return systemError(error, Direction::kRead);
  }
  writable = (kind.attributes & FILE_ATTRIBUTE_READONLY) == 0;
  handle = released(file);
  return kOk;
}

// Sets the information `info` of `kind` on the open file `file`; the
// system's error.
template <typename Info>
DWORD setInformation(HANDLE file, const Info* info, std::size_t size, ULONG kind) {
  IO_STATUS_BLOCK status{};
  return errorOf(native().setInformation(file, &status, const_cast<Info*>(info), static_cast<ULONG>(size), kind));
}

// The information classes of NtSetInformationFile used here.
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileLinkInformation = 11;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// Gives the open file `file` the name `name` in the open directory
// `directory` (FILE_RENAME_INFORMATION or FILE_LINK_INFORMATION, which
// share their layout): renamed, or with FileLinkInformation a second name.
// `flags` is ReplaceIfExists, or the flags of FileRenameInformationEx.
DWORD nameInDirectory(HANDLE file, HANDLE directory, const std::wstring& name, ULONG flags, ULONG kind) {
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  if (kind == kFileRenameInformationEx) {
    std::memcpy(info, &flags, sizeof flags);
  } else {
    info->ReplaceIfExists = flags != 0;
  }
  info->RootDirectory = directory;
  info->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(info->FileName, name.c_str(), nameBytes + sizeof(wchar_t));
  return setInformation(file, info, buffer.size(), kind);
}

// Deletes the name `file` was opened by, as POSIX unlink does, even while
// another of the file's names is held open (Windows 10 and later); the
// system's error where the system or the file system doesn't have it.
DWORD deleteNameAtOnce(HANDLE file) {
  constexpr ULONG kDeletePosix = 0x1 | 0x2;  // FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS
  return setInformation(file, &kDeletePosix, sizeof kDeletePosix, kFileDispositionInformationEx);
}

// Deletes the file `file` is a handle of, by the handle (as DeleteFileW
// does): its name goes when the last handle closes.
DWORD deleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) ? ERROR_SUCCESS
                                                                                                 : GetLastError();
}

// The number of names (hard links) of the open file; 1 when it can't be
// told.
DWORD namesOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return 1;
  return information.nNumberOfLinks;
}

// Deletes the entry `name` of `directory` (a link itself, never its
// target), through a handle opened relative to the directory: never an
// entry that took the name meanwhile elsewhere. A folder that is no link
// is refused, as DeleteFileW refuses it. Without a deletion at once, a
// deleted name lingers until the last handle of the file closes, and no
// new file can be created under it meanwhile: a name of a file with other
// names, which another handle (the run's own of the data file) may hold
// open, is first renamed to a name of its own, which then lingers instead.
// The system's error.
DWORD deleteEntry(HANDLE directory, const std::wstring& name) {
  OwnedHandle entry;
  EntryKind kind;
  DWORD error = openAt(directory, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, kAsItStands, entry);
  if (error == ERROR_SUCCESS) error = kindOf(entry.get(), kind);
  if (error != ERROR_SUCCESS) return error;
  if (kind.directory() && !kind.reparsePoint()) return ERROR_ACCESS_DENIED;
  if (deleteNameAtOnce(entry.get()) == ERROR_SUCCESS) return ERROR_SUCCESS;
  if (namesOf(entry.get()) >= 2) {
    static unsigned asides = 0;
    const std::wstring aside = name + L"~" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++asides);
    if (error = nameInDirectory(entry.get(), directory, aside, FALSE, kFileRenameInformation); error != ERROR_SUCCESS) {
      return error;
    }
  }
  return deleteOnClose(entry.get());
}

// The files the console handler removes, each by its name in a directory
// handle of the list's own. The run's thread replaces the list under the
// lock while the handler's thread may want it; never destroyed, so a
// handler after main() returned reads no freed list.
struct Removal {
  OwnedHandle directory;
  std::wstring name;
};
SRWLOCK removalLock = SRWLOCK_INIT;
std::vector<Removal>& removals() {
  static auto* entries = new std::vector<Removal>;
  return *entries;
}

// One step of the run's thread that the console handler must not cut in
// two: the handler waits for a step under way and lets none begin after
// its own, so nothing the run creates, renames or prints follows the
// clean-up. Steps may nest; only the outermost holds the lock.
class RunStep {
 public:
  RunStep() {
    if (depth_++ == 0) AcquireSRWLockShared(&removalLock);
  }
  ~RunStep() {
    if (--depth_ == 0) ReleaseSRWLockShared(&removalLock);
  }
  RunStep(const RunStep&) = delete;
  RunStep& operator=(const RunStep&) = delete;

 private:
  static thread_local int depth_;
};
thread_local int RunStep::depth_ = 0;

// The files the run created and has not closed (its temporary and lock
// files), for the console handler to close before it deletes them: a file
// still open would go only as the ended process's handles are closed,
// which may come after whoever waits for the process has looked.
SRWLOCK createdLock = SRWLOCK_INIT;
std::vector<HANDLE>& createdFiles() {
  static auto* files = new std::vector<HANDLE>;
  return *files;
}

void noteCreated(OsHandle handle) {
  AcquireSRWLockExclusive(&createdLock);
  createdFiles().push_back(win(handle));
  ReleaseSRWLockExclusive(&createdLock);
}

void forgetCreated(OsHandle handle) {
  AcquireSRWLockExclusive(&createdLock);
  std::erase(createdFiles(), win(handle));
  ReleaseSRWLockExclusive(&createdLock);
}

// Closes the files the run created, then deletes the entries of
// removeOnInterrupt, and keeps both locks, so that the run's thread can't
// start another list, or another step, before the process ends.
void removeFilesOfRun() {
  AcquireSRWLockExclusive(&removalLock);
  AcquireSRWLockExclusive(&createdLock);
  for (const HANDLE file : createdFiles()) CloseHandle(file);
  for (const Removal& entry : removals()) (void)deleteEntry(entry.directory.get(), entry.name);
}

// The byte a run's lock covers: far past the text of the lock file, so
// that a lock held doesn't refuse the reads of other runs (Windows locks
// are enforced on every read and write).
constexpr std::uint64_t kLockedByte = std::uint64_t{1} << 62;

// Takes the lock of createLock on `file`, exclusive or shared, without
// waiting; false, with the system's error set, when another handle holds a
// lock that excludes it (ERROR_LOCK_VIOLATION) or the call fails.
bool lockRange(HANDLE file, bool exclusive) {
  OVERLAPPED position = at(kLockedByte);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(file, flags, 0, 1, 0, &position) != 0;
}

void unlockRange(HANDLE file) {
  OVERLAPPED position = at(kLockedByte);
  UnlockFileEx(file, 0, 1, 0, &position);
}

// Whether a failed look-up's error says only that the name is missing.
bool isAbsence(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// One write of at most `size` bytes to the console handle `handle`: the
// bytes as they are, no text-mode translation (the lines carry their own
// CR LF).
IoError writeTo(HANDLE handle, const char* data, std::size_t size, std::size_t& put) {
  DWORD n = 0;
  if (!WriteFile(handle, data, transferSize(size), &n, nullptr)) return lastError(Direction::kWrite);
  put = n;
  return kOk;
}

// Renames the entry `from` of `directory` to `to` there, through a handle
// opened relative to the directory, replacing any file `to`: with POSIX
// semantics where the system has them, else plainly. The system's error.
DWORD renameInDirectory(HANDLE directory, const std::wstring& from, const std::wstring& to) {
  OwnedHandle entry;
  if (const DWORD error = openAt(directory, from, DELETE, FILE_OPEN, kAsItStands, entry); error != ERROR_SUCCESS) {
    return error;
  }
  constexpr ULONG kReplacing = kRenameReplaceIfExists | kRenamePosixSemantics;
  if (nameInDirectory(entry.get(), directory, to, kReplacing, kFileRenameInformationEx) == ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  return nameInDirectory(entry.get(), directory, to, TRUE, kFileRenameInformation);
}

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600;

// A FILETIME (100 ns since 1601) as seconds since 1970.
std::int64_t secondsOf(const FILETIME& time) {
  return ticks(time.dwHighDateTime, time.dwLowDateTime) / 10'000'000 - kFileTimeToUnixSeconds;
}

// A block the system allocated with LocalAlloc, freed when the object goes.
struct LocalFreer {
  void operator()(void* block) const { LocalFree(block); }
};
using LocalBlock = std::unique_ptr<void, LocalFreer>;

// The parts of a file's security descriptor a converted file takes over,
// pointing into `descriptor`.
struct Security {
  LocalBlock descriptor;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;  // null with daclPresent: a DACL that lets everyone in
  bool daclPresent = false;
  bool daclProtected = false;  // inherits no entries from the directory
};

// Reads the owner, group and DACL of the open file `file` (which needs
// READ_CONTROL); the system's error, ERROR_SUCCESS when they were read.
DWORD securityOf(HANDLE file, Security& security) {
  constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                          DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, kParts, &security.owner, &security.group, &security.dacl,
                                      nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  security.descriptor.reset(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return GetLastError();
  security.daclPresent = (control & SE_DACL_PRESENT) != 0;
  security.daclProtected = (control & SE_DACL_PROTECTED) != 0;
  return ERROR_SUCCESS;
}

// Whether the volume of the open file keeps security descriptors (NTFS,
// most shares), not FAT; where the system can't tell, it is taken to.
bool volumeKeepsSecurity(HANDLE file) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return true;
  return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Whether a security call's error says only that the file system keeps no
// security at all: nothing is lost there by not copying it.
bool keepsNoSecurity(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

// Whether a security call's error says that this process may not set it.
bool isRefusal(DWORD error) {
  return error == ERROR_INVALID_OWNER || error == ERROR_INVALID_PRIMARY_GROUP || error == ERROR_ACCESS_DENIED ||
         error == ERROR_PRIVILEGE_NOT_HELD;
}

// The account `sid` stands for, as "DOMAIN\user", or the SID itself
// ("S-1-5-...") where no name is known for it.
std::string accountName(PSID sid) {
  wchar_t name[512] = {};
  wchar_t domain[512] = {};
  DWORD nameSize = std::size(name);
  DWORD domainSize = std::size(domain);
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    const std::wstring account = domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return toUtf8(account.data(), static_cast<int>(account.size()));
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  const LocalBlock owner(text);
  return toUtf8(text, static_cast<int>(wcslen(text)));
}

// The privilege that lets a process give a file any owner, as root may
// chown: an elevated administrator's token holds it, disabled.
constexpr const wchar_t* kRestorePrivilege = L"SeRestorePrivilege";

// The information of class `kind` of the token `token`; empty where the
// system refuses it.
std::vector<std::byte> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<std::byte> information(size);
  if (size == 0 || !GetTokenInformation(token, kind, information.data(), size, &size)) return {};
  return information;
}

// Whether `sid` is an account of the process's token `token`: its user,
// or a group of its that may own files (Administrators, which own what an
// elevated administrator creates).
bool isOwnAccount(HANDLE token, PSID sid) {
  const std::vector<std::byte> user = tokenInformation(token, TokenUser);
  if (!user.empty() && EqualSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, sid)) return true;
  const std::vector<std::byte> groups = tokenInformation(token, TokenGroups);
  if (groups.empty()) return false;
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = list->Groups[i];
    if ((group.Attributes & SE_GROUP_OWNER) != 0 && (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
        EqualSid(group.Sid, sid)) {
      return true;
    }
  }
  return false;
}

// Whether `sid` is this process's own account (see above).
bool isOwnAccount(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle ownToken(token);
  return isOwnAccount(token, sid);
}

// Whether this process may make `sid` the owner of a file: its own
// account, or any account where its token holds kRestorePrivilege.
bool mayOwn(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle ownToken(token);
  if (isOwnAccount(token, sid)) return true;
  LUID restore{};
  const std::vector<std::byte> privileges = tokenInformation(token, TokenPrivileges);
  if (privileges.empty() || !LookupPrivilegeValueW(nullptr, kRestorePrivilege, &restore)) return false;
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.data());
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    const LUID& held = list->Privileges[i].Luid;
    if (held.LowPart == restore.LowPart && held.HighPart == restore.HighPart) return true;
  }
  return false;
}

// kRestorePrivilege enabled in the process's token while the object lives,
// where the token holds it; as it was before afterwards.
class RestorePrivilege {
 public:
  RestorePrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    token_.reset(token);
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, kRestorePrivilege, &wanted.Privileges[0].Luid)) return;
    DWORD size = 0;
    // Succeeds without the privilege too, saying ERROR_NOT_ALL_ASSIGNED.
    enabled_ = AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous_, &previous_, &size) &&
               GetLastError() == ERROR_SUCCESS;
  }
  ~RestorePrivilege() {
    if (enabled_) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
  }
  RestorePrivilege(const RestorePrivilege&) = delete;
  RestorePrivilege& operator=(const RestorePrivilege&) = delete;

  bool enabled() const { return enabled_; }

 private:
  OwnedHandle token_;
  TOKEN_PRIVILEGES previous_{};
  bool enabled_ = false;
};

// Whether two files have the same DACL, its protection included.
bool sameDacl(const Security& one, const Security& other) {
  if (one.daclPresent != other.daclPresent || one.daclProtected != other.daclProtected) return false;
  if (one.dacl == nullptr || other.dacl == nullptr) return one.dacl == other.dacl;
  return one.dacl->AclSize == other.dacl->AclSize && std::memcmp(one.dacl, other.dacl, one.dacl->AclSize) == 0;
}

// Sets the parts `parts` of the security of `target` (opened with
// WRITE_DAC and WRITE_OWNER) from `from`; the system's error.
DWORD setSecurity(HANDLE target, SECURITY_INFORMATION parts, const Security& from) {
  return SetSecurityInfo(target, SE_FILE_OBJECT, parts, from.owner, from.group, from.dacl, nullptr);
}

// Gives `target` the owner `from` has, where it hasn't it yet: with
// kRestorePrivilege where the process holds it and needs it.
DWORD giveOwner(HANDLE target, const Security& from, const Security& to) {
  if (from.owner == nullptr || (to.owner != nullptr && EqualSid(from.owner, to.owner))) return ERROR_SUCCESS;
  const DWORD error = setSecurity(target, OWNER_SECURITY_INFORMATION, from);
  if (!isRefusal(error)) return error;
  const RestorePrivilege privilege;
  return privilege.enabled() ? setSecurity(target, OWNER_SECURITY_INFORMATION, from) : error;
}

// Gives `target` the owner, group and DACL of `source`, as far as the file
// system keeps them; what `target` has already is not asked for. The owner
// is all a process may be refused (neither the owner nor holding
// kRestorePrivilege): kAccessDenied, `notKept` naming it. A group the
// process may not set stays as it is. The DACL keeps the source's
// protection: entries inherited from the directory stay inherited.
IoError copySecurity(HANDLE source, HANDLE target, std::string& notKept) {
  if (!volumeKeepsSecurity(target)) return kOk;
  Security from;
  Security to;
  DWORD error = securityOf(source, from);
  if (error == ERROR_SUCCESS) error = securityOf(target, to);
  if (keepsNoSecurity(error)) return kOk;
  if (error != ERROR_SUCCESS) return systemError(error, Direction::kRead);
  error = giveOwner(target, from, to);
  if (error == ERROR_SUCCESS && from.group != nullptr && (to.group == nullptr || !EqualSid(from.group, to.group))) {
    if (const DWORD failed = setSecurity(target, GROUP_SECURITY_INFORMATION, from); !isRefusal(failed)) {
      error = failed;
    }
  }
  if (error == ERROR_SUCCESS && from.daclPresent && !sameDacl(from, to)) {
    const SECURITY_INFORMATION protection = from.daclProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
    error = setSecurity(target, DACL_SECURITY_INFORMATION | protection, from);
  }
  if (error == ERROR_SUCCESS || keepsNoSecurity(error)) return kOk;
  if (isRefusal(error) && from.owner != nullptr) {
    notKept = accountName(from.owner);
    return kAccessDenied;
  }
  return systemError(error, Direction::kWrite);
}

// -- Links, followed hop by hop through handles --

// A read error of the system's, kOk for ERROR_SUCCESS.
IoError readError(DWORD error) { return error == ERROR_SUCCESS ? kOk : systemError(error, Direction::kRead); }

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 63;

// A directory the walk of resolveLinks stands in: a handle of its own, or
// the caller's, which is not released here.
struct WalkDirectory {
  HANDLE handle = nullptr;
  OwnedHandle own;

  void take(OwnedHandle opened) {
    handle = opened.get();
    own = std::move(opened);
  }
};

// What a junction or a symbolic link names: an NT path ("\??\C:\data\o"),
// or where `relative` a path from the link's own directory ("..\o\FILE").
struct LinkText {
  std::wstring path;
  bool relative = false;
};

// Reads the link the open entry `entry` is (FSCTL_GET_REPARSE_POINT): its
// substitute name, which the system itself follows.
DWORD readLink(HANDLE entry, LinkText& link) {
  std::vector<std::byte> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(entry, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &size, nullptr)) {
    return GetLastError();
  }
  // The reparse header and the offsets of the names, which a symbolic link
  // follows with its flags.
  struct Header {
    DWORD tag;
    WORD length;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
  } header{};
  if (size < sizeof header) return ERROR_INVALID_REPARSE_DATA;
  std::memcpy(&header, buffer.data(), sizeof header);
  std::size_t names = sizeof header;
  ULONG flags = 0;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    if (size < names + sizeof flags) return ERROR_INVALID_REPARSE_DATA;
    std::memcpy(&flags, buffer.data() + names, sizeof flags);
    names += sizeof flags;
  }
  const std::size_t begin = names + header.substituteOffset;
  if (begin + header.substituteLength > size || header.substituteLength % sizeof(wchar_t) != 0) {
    return ERROR_INVALID_REPARSE_DATA;
  }
  link.path.assign(header.substituteLength / sizeof(wchar_t), L'\0');
  std::memcpy(link.path.data(), buffer.data() + begin, header.substituteLength);
  link.relative = header.tag == IO_REPARSE_TAG_SYMLINK && (flags & SYMLINK_FLAG_RELATIVE) != 0;
  return ERROR_SUCCESS;
}

// The owner of an open entry, pointing into `descriptor`; null where its
// file system keeps no owners.
struct Owner {
  LocalBlock descriptor;
  PSID sid = nullptr;
};

// Reads the owner of the open entry `entry`, through a handle of its own
// with READ_CONTROL (which the look at a plain file never needs).
DWORD ownerOf(HANDLE entry, Owner& owner) {
  OwnedHandle control;
  DWORD error = openAt(entry, L"", READ_CONTROL, FILE_OPEN, kAsItStands, control);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (error == ERROR_SUCCESS) {
    error = GetSecurityInfo(control.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner.sid, nullptr, nullptr,
                            nullptr, &descriptor);
  }
  if (error == ERROR_SUCCESS) owner.descriptor.reset(descriptor);
  if (keepsNoSecurity(error)) owner.sid = nullptr;
  return keepsNoSecurity(error) ? ERROR_SUCCESS : error;
}

// The volume's root an absolute link names, split off `path`: "\??\C:\",
// "\??\UNC\server\share\" or "\??\Volume{...}\"; false for any other kind
// of path, which the tool doesn't follow.
bool splitRoot(std::wstring& path, std::wstring& root) {
  if (!path.starts_with(L"\\??\\")) return false;
  std::size_t end = path.find(L'\\', 4);
  if (path.compare(4, 4, L"UNC\\") == 0) {
    end = path.find(L'\\', 8);                                       // past the server
    if (end != std::wstring::npos) end = path.find(L'\\', end + 1);  // past the share
  }
  root = end == std::wstring::npos ? path + L"\\" : path.substr(0, end + 1);
  path = end == std::wstring::npos ? std::wstring() : path.substr(end + 1);
  return true;
}

// The final path of the open directory `directory` ("\\?\C:\data\o").
DWORD finalPath(HANDLE directory, std::wstring& path) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  const DWORD length = GetFinalPathNameByHandleW(directory, nullptr, 0, kFlags);
  if (length == 0) return GetLastError();
  std::wstring final(length, L'\0');
  const DWORD written = GetFinalPathNameByHandleW(directory, final.data(), length, kFlags);
  if (written == 0 || written >= length) return written == 0 ? GetLastError() : ERROR_INVALID_DATA;
  final.resize(written);
  path = std::move(final);
  return ERROR_SUCCESS;
}

// The part of the shown path `shown` before its last name ("home/o/").
std::string directoryPart(const std::string& shown) {
  const std::size_t slash = shown.rfind('/');
  return slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
}

// Follows the links of one resolveLinks call, counting their hops. A link
// is followed only where this process's own account owns it, or its owner
// also owns what it finally leads to; that holds for every link met, one
// among the directories of a link's target too.
class LinkWalk {
 public:
  explicit LinkWalk(std::string& refusal) : refusal_(refusal) {}

  int hops() const { return hops_; }

  // Follows the entry `name` of `directory`, shown as `shown`, to the entry
  // that is no link: `directory` and `name` become where that one is (an
  // empty `name`: the directory itself, a link to it), `entry` a handle of
  // it as it stands, and `shown` its path as texts show it.
  IoError follow(WalkDirectory& directory, std::wstring& name, OwnedHandle& entry, std::string& shown) {
    std::vector<Owner> others;  // the owners of the links that are not the process's own
    for (;;) {
      EntryKind kind;
      DWORD error = openAt(directory.handle, name, FILE_READ_ATTRIBUTES, FILE_OPEN, kAsItStands, entry);
      if (error == ERROR_SUCCESS) error = kindOf(entry.get(), kind);
      if (error != ERROR_SUCCESS) return readError(error);
      if (!kind.followedLink()) break;
      if (++hops_ > kMostLinks) return readError(ERROR_CANT_RESOLVE_FILENAME);
      LinkText link;
      Owner owner;
      if (error = readLink(entry.get(), link); error == ERROR_SUCCESS) error = ownerOf(entry.get(), owner);
      if (error != ERROR_SUCCESS) return readError(error);
      if (owner.sid != nullptr && !isOwnAccount(owner.sid)) others.push_back(std::move(owner));
      shown = link.relative ? directoryPart(shown) + portablePath(link.path) : portablePath(link.path);
      if (const IoError failed = walkTo(link, directory, name); failed != kOk) return failed;
    }
    return others.empty() ? kOk : ownedAlike(entry.get(), others);
  }

 private:
  // kOk where every owner of `owners` owns the open entry `reached`; else
  // kAccessDenied, with the refusal that names both.
  IoError ownedAlike(HANDLE reached, const std::vector<Owner>& owners) {
    Owner target;
    if (const DWORD error = ownerOf(reached, target); error != ERROR_SUCCESS) return readError(error);
    for (const Owner& owner : owners) {
      if (target.sid == nullptr || !EqualSid(owner.sid, target.sid)) {
        refusal_ = "a link of " + accountName(owner.sid) + " to a file of " +
                   (target.sid == nullptr ? std::string("an unknown account") : accountName(target.sid));
        return kAccessDenied;
      }
    }
    return kOk;
  }

  // Walks from the link's directory `directory` along `link`, one name at a
  // time: `directory` becomes the directory that holds the last name of
  // the link's path and `name` that name.
  IoError walkTo(const LinkText& link, WalkDirectory& directory, std::wstring& name) {
    std::wstring rest = link.path;
    if (!link.relative) {
      std::wstring root;
      if (!splitRoot(rest, root)) return readError(ERROR_PATH_NOT_FOUND);
      OwnedHandle top;
      const DWORD error =
          openAt(nullptr, root, kDirectoryAccess, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, top);
      if (error != ERROR_SUCCESS) return readError(error);
      directory.take(std::move(top));
    } else if (rest.starts_with(L"\\")) {
      return readError(ERROR_PATH_NOT_FOUND);  // from the root of the link's own drive: not followed
    }
    std::wstring pending;
    for (std::size_t begin = 0; begin <= rest.size();) {
      const std::size_t end = std::min(rest.find(L'\\', begin), rest.size());
      const std::wstring part = rest.substr(begin, end - begin);
      begin = end + 1;
      if (part.empty() || part == L".") continue;
      if (!pending.empty()) {
        if (const IoError error = descend(directory, pending); error != kOk) return error;
        pending.clear();
      }
      if (part == L"..") {
        if (const IoError error = ascend(directory); error != kOk) return error;
      } else {
        pending = part;
      }
    }
    name = std::move(pending);
    return kOk;
  }

  // Makes the directory `name` of `directory`, its links followed, the one
  // the walk stands in.
  IoError descend(WalkDirectory& directory, std::wstring name) {
    OwnedHandle entry;
    std::string shown;
    if (const IoError error = follow(directory, name, entry, shown); error != kOk) return error;
    EntryKind kind;
    if (const DWORD error = kindOf(entry.get(), kind); error != ERROR_SUCCESS) return readError(error);
    if (!kind.directory()) return readError(ERROR_DIRECTORY);
    OwnedHandle opened;
    const DWORD error =
        openAt(entry.get(), L"", kDirectoryAccess, FILE_OPEN, FILE_DIRECTORY_FILE | kAsItStands, opened);
    if (error != ERROR_SUCCESS) return readError(error);
    directory.take(std::move(opened));
    return kOk;
  }

  // Makes the parent of `directory` the one the walk stands in (a root is
  // its own parent). The parent is opened by the final path of `directory`
  // less its last name, and taken only where it holds that name as this
  // very directory: a directory moved meanwhile is no parent of it.
  IoError ascend(WalkDirectory& directory) {
    std::wstring path;
    if (const DWORD error = finalPath(directory.handle, path); error != ERROR_SUCCESS) return readError(error);
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || slash + 1 == path.size()) return kOk;  // "\\?\C:\"
    const std::wstring last = path.substr(slash + 1);
    path.erase(slash + 1);
    OwnedHandle parent = owned(CreateFileW(path.c_str(), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent) return lastError(Direction::kRead);
    OwnedHandle child;
    FileState held;
    FileState found;
    if (const DWORD error = openAt(parent.get(), last, FILE_READ_ATTRIBUTES, FILE_OPEN, kAsItStands, child);
        error != ERROR_SUCCESS) {
      return readError(error);
    }
    if (const IoError error = stateOf(directory.handle, held); error != kOk) return error;
    if (const IoError error = stateOf(child.get(), found); error != kOk) return error;
    if (!held.sameFile(found)) return readError(ERROR_PATH_NOT_FOUND);
    directory.take(std::move(parent));
    return kOk;
  }

  std::string& refusal_;
  int hops_ = 0;
};

// A new handle of the open directory `directory`, the same access.
OwnedHandle duplicateOf(HANDLE directory) {
  HANDLE copy = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, directory, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return nullptr;
  return OwnedHandle(copy);
}

// Opens the directory `path` (the working directory: ".") as a handle of
// the run, following its links: the sysop's own choice.
IoError openDirectoryPath(const std::wstring& path, OwnedHandle& directory) {
  OwnedHandle opened = owned(CreateFileW(path.c_str(), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return lastError(Direction::kRead);
  EntryKind kind;
  if (const DWORD error = kindOf(opened.get(), kind); error != ERROR_SUCCESS) return readError(error);
  if (!kind.directory()) return readError(ERROR_DIRECTORY);
  directory = std::move(opened);
  return kOk;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() : stdout_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

  // The directory of changeDirectory, opened there once; else ".".
  IoError openWorkingDirectory(OsHandle& directory) override {
    // Windows holds the working directory open itself, without letting it
    // be renamed or removed: "." is the directory changeDirectory chose.
    OwnedHandle opened;
    if (const IoError error = openDirectoryPath(L".", opened); error != kOk) return error;
    directory = released(opened);
    return kOk;
  }

  IoError closeDirectory(OsHandle directory) override {
    if (!CloseHandle(win(directory))) return lastError(Direction::kRead);
    return kOk;
  }

  IoError resolveLinks(OsHandle directory, const std::string& name, OsHandle& target, std::string& targetName,
                       std::string& path, std::string& refusal) override {
    std::wstring wide;
    if (const DWORD error = entryName(name, wide); error != ERROR_SUCCESS) return readError(error);
    WalkDirectory at{win(directory), nullptr};
    OwnedHandle entry;
    std::string shown = name;
    LinkWalk walk(refusal);
    if (const IoError error = walk.follow(at, wide, entry, shown); error != kOk) return error;
    if (walk.hops() == 0) {
      target = kNoHandle;
      targetName = name;
      path = name;
      return kOk;
    }
    if (wide.empty()) return kAccessDenied;  // a link to a folder itself, a drive's root, say: no file
    OwnedHandle holder = at.own ? std::move(at.own) : duplicateOf(at.handle);
    if (!holder) return lastError(Direction::kRead);
    target = released(holder);
    targetName = toUtf8(wide);
    path = std::move(shown);
    return kOk;
  }

  IoError openExisting(OsHandle directory, const std::string& name, OsHandle& handle) override {
    bool writable = false;
    const IoError error = openRegular(directory, name, GENERIC_READ | GENERIC_WRITE, handle, writable);
    // The system refuses write access to a read-only file, but not to every
    // account (nor under every emulation): the attribute decides here.
    if (error == kOk && !writable) {
      CloseHandle(win(handle));
      return kAccessDenied;
    }
    return error;
  }

  IoError openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) override {
    return openRegular(directory, name, GENERIC_READ, handle, writable);
  }

  // With the rights copyAttributes needs to give it the data file's
  // owner and DACL; the creator of a file is granted what it asks for.
  IoError create(OsHandle directory, const std::string& name, OsHandle& handle) override {
    const RunStep step;
    const IoError error = createNew(directory, name, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, handle);
    if (error == kOk) noteCreated(handle);
    return error;
  }

  IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::size_t& got) override {
    OVERLAPPED position = at(offset);
    DWORD n = 0;
    if (!ReadFile(win(handle), data, transferSize(size), &n, &position)) {
      // A read at a position is told the end of the file as an error.
      if (GetLastError() != ERROR_HANDLE_EOF) return lastError(Direction::kRead);
      n = 0;
    }
    got = n;
    return kOk;
  }

  IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                std::size_t& put) override {
    const RunStep step;  // never into a file the console handler closed
    OVERLAPPED position = at(offset);
    DWORD n = 0;
    if (!WriteFile(win(handle), data, transferSize(size), &n, &position)) {
      return lastError(Direction::kWrite);
    }
    put = n;
    return kOk;
  }

  IoError fileState(OsHandle handle, FileState& state) override { return stateOf(win(handle), state); }

  IoError fileStateOf(OsHandle directory, const std::string& name, FileState& state) override {
    OwnedHandle entry;
    if (const DWORD error = openEntry(directory, name, FILE_READ_ATTRIBUTES, entry); error != ERROR_SUCCESS) {
      return readError(error);
    }
    EntryKind kind;
    if (const DWORD error = kindOf(entry.get(), kind); error != ERROR_SUCCESS) return readError(error);
    FileState found;
    if (const IoError error = stateOf(entry.get(), found); error != kOk) return error;
    // A link of its own: any reparse point that names another file.
    found.link = kind.reparsePoint() && IsReparseTagNameSurrogate(kind.tag);
    found.special = !found.link && kind.directory();
    state = found;
    return kOk;
  }

  IoError createLock(OsHandle directory, const std::string& name, OsHandle& lock) override {
    const RunStep step;
    OsHandle created = kNoHandle;
    // DELETE: a lock not taken is deleted by this handle.
    if (const IoError error = createNew(directory, name, GENERIC_READ | GENERIC_WRITE | DELETE, created);
        error != kOk) {
      return error;
    }
    OwnedHandle file(win(created));
    // A new file: the only lock in the way can be the shared one of another
    // run's lockHeld, which holds it for a moment only.
    constexpr int kAttempts = 40;  // 25 ms apart: a second in all
    for (int attempt = 1; !lockRange(file.get(), true); ++attempt) {
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION || attempt == kAttempts) {
        (void)deleteOnClose(file.get());  // nothing is left under the name
        return systemError(error, Direction::kWrite);
      }
      Sleep(25);
    }
    lock = released(file);
    noteCreated(lock);
    return kOk;
  }

  IoError lockHeld(OsHandle directory, const std::string& name, bool& held) override {
    // A shared lock: it needs read access only, and two looks at once don't
    // take each other for a holder.
    OsHandle opened = kNoHandle;
    bool writable = false;
    if (const IoError error = openRegular(directory, name, GENERIC_READ, opened, writable); error != kOk) return error;
    const OwnedHandle file(win(opened));
    if (lockRange(file.get(), false)) {
      unlockRange(file.get());
      held = false;
      return kOk;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return lastError(Direction::kRead);
    held = true;
    return kOk;
  }

  // Closed at once: the plain rename replaces no file a handle holds, so
  // a handle here is seldom the last one of a replaced file.
  IoError closeInBackground(OsHandle handle) override { return close(handle); }

  IoError sync(OsHandle handle) override {
    if (!FlushFileBuffers(win(handle))) return lastError(Direction::kWrite);
    return kOk;
  }

  // The security descriptor first: a refused owner leaves the rest as it is.
  IoError copyAttributes(OsHandle source, OsHandle target, std::string& notKept) override {
    if (const IoError error = copySecurity(win(source), win(target), notKept); error != kOk) return error;
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(win(source), FileBasicInfo, &info, sizeof info)) {
      return lastError(Direction::kRead);
    }
    FILE_BASIC_INFO change{};  // times of 0 are left as they are
    change.FileAttributes = info.FileAttributes & kCopiedAttributes;
    // Attributes of 0 would change nothing; NORMAL clears what a reused
    // temporary file had.
    if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(win(target), FileBasicInfo, &change, sizeof change)) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  // Nothing more: the DACL went with copyAttributes.
  IoError copyExtendedAttributes(OsHandle, OsHandle, std::string&) override { return kOk; }

  IoError ownerKeepable(OsHandle source, bool& keepable, std::string& notKept) override {
    // A file this process creates may always get its group and DACL.
    Security from;
    const DWORD error = volumeKeepsSecurity(win(source)) ? securityOf(win(source), from) : ERROR_NOT_SUPPORTED;
    if (keepsNoSecurity(error) || (error == ERROR_SUCCESS && (from.owner == nullptr || mayOwn(from.owner)))) {
      keepable = true;
      return kOk;
    }
    if (error != ERROR_SUCCESS) return systemError(error, Direction::kRead);
    keepable = false;
    notKept = accountName(from.owner);
    return kOk;
  }

  IoError close(OsHandle handle) override {
    const RunStep step;
    forgetCreated(handle);
    if (!CloseHandle(win(handle))) return lastError(Direction::kWrite);
    return kOk;
  }

  IoError remove(OsHandle directory, const std::string& name) override {
    const RunStep step;
    std::wstring wide;
    DWORD error = entryName(name, wide);
    // A link to a folder (a junction, say) is removed as a folder; its
    // target is never touched.
    if (error == ERROR_SUCCESS) error = deleteEntry(win(directory), wide);
    if (error != ERROR_SUCCESS) return systemError(error, Direction::kWrite);
    return kOk;
  }

  IoError rename(OsHandle directory, const std::string& from, const std::string& to) override {
    const RunStep step;
    std::wstring source;
    std::wstring target;
    DWORD error = entryName(from, source);
    if (error == ERROR_SUCCESS) error = entryName(to, target);
    if (error != ERROR_SUCCESS) return systemError(error, Direction::kWrite);
    // With POSIX semantics first: another program may hold the data file
    // open, and the plain rename refuses to replace a file any handle holds
    // (access denied, whatever the sharing). Where that rename doesn't exist
    // (before Windows 10, FAT, many network shares, Wine 8) or fails, the
    // plain one. A handle held for a moment only (another program reading
    // the file, a virus scanner, an indexer) refuses it for that moment:
    // it is tried again for a while, and its
    // last failure is the one reported (the run stops with 5, its data file
    // untouched). Not ReplaceFileW: it can fail with the replaced file gone.
    for (int attempt = 1;; ++attempt) {
      error = renameInDirectory(win(directory), source, target);
      if (error == ERROR_SUCCESS) return kOk;
      constexpr int kAttempts = 40;  // 25 ms apart: a second in all
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts) {
        return systemError(error, Direction::kWrite);
      }
      Sleep(25);
    }
  }

  bool renamesOver() override { return true; }

  IoError syncDirectory(OsHandle directory) override {
    // NTFS logs a rename; flushing the directory as well is best effort, as
    // not every file system or account allows it (it takes a handle with
    // write access, opened anew here). A directory that is gone is an error.
    OwnedHandle writable;
    const DWORD error = openAt(win(directory), L"", GENERIC_READ | GENERIC_WRITE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, writable);
    if (isAbsence(error)) return systemError(error, Direction::kWrite);
    if (error == ERROR_SUCCESS) FlushFileBuffers(writable.get());
    return kOk;
  }

  IoError link(OsHandle directory, const std::string& existing, const std::string& newName, bool& linked) override {
    linked = false;
    std::wstring target;
    OwnedHandle file;
    DWORD error = entryName(newName, target);
    // As CreateHardLinkW opens the file it links, the entry itself.
    if (error == ERROR_SUCCESS) error = openEntry(directory, existing, FILE_WRITE_ATTRIBUTES, file);
    if (error == ERROR_SUCCESS)
      error = nameInDirectory(file.get(), win(directory), target, FALSE, kFileLinkInformation);
    if (error == ERROR_SUCCESS) {
      linked = true;
      return kOk;
    }
    // FAT and exFAT (invalid function), shares without links (not
    // supported), a file at its link limit: no second name here.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS) {
      return kOk;
    }
    return systemError(error, Direction::kWrite);
  }

  IoError lookUp(OsHandle directory, const std::string& name, bool& exists) override {
    // Links are not followed: a dangling one exists too.
    OwnedHandle entry;
    const DWORD error = openEntry(directory, name, FILE_READ_ATTRIBUTES, entry);
    if (error != ERROR_SUCCESS && !isAbsence(error)) return readError(error);
    exists = error == ERROR_SUCCESS;
    return kOk;
  }

  // Through a handle of the listing's own, so that no other call's
  // position in the directory is moved.
  IoError listDirectory(OsHandle directory, std::vector<std::string>& names) override {
    OwnedHandle listing;
    DWORD error = openAt(win(directory), L"", FILE_LIST_DIRECTORY, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, listing);
    if (error != ERROR_SUCCESS) return readError(error);
    std::vector<std::string> found;
    std::vector<std::byte> buffer(64 * 1024);
    // Nothing at all only in an empty root directory, which has no "." either.
    while (GetFileInformationByHandleEx(listing.get(), FileIdBothDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
      for (std::size_t offset = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
        found.push_back(toUtf8(entry->FileName, static_cast<int>(entry->FileNameLength / sizeof(wchar_t))));
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
      }
    }
    if (error = GetLastError(); error != ERROR_NO_MORE_FILES && !(error == ERROR_FILE_NOT_FOUND && found.empty())) {
      return readError(error);
    }
    names = std::move(found);
    return kOk;
  }

  // No Windows directory is local in that sense: the plain rename refuses
  // to replace a file any handle holds, and the one with POSIX semantics
  // (NTFS of Windows 10 and later) is not everywhere (FAT, many shares,
  // Wine). A handle kept across the rename would only make it fail, and
  // closeInBackground frees nothing later here anyway.
  IoError isLocalFileSystem(OsHandle, bool& local) override {
    local = false;
    return kOk;
  }

  // What GetDiskFreeSpaceExW and GetDiskFreeSpaceW tell, asked by the
  // handle rather than by a path (FileFsFullSizeInformation, the call they
  // make): the space free for this process's account, quotas included, in
  // the volume's clusters.
  IoError freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) override {
    FILE_FS_FULL_SIZE_INFORMATION size{};
    IO_STATUS_BLOCK status{};
    const NTSTATUS result =
        native().queryVolume(win(directory), &status, &size, sizeof size, FileFsFullSizeInformation);
    if (result < 0) return readError(errorOf(result));
    const std::uint64_t cluster = std::uint64_t{size.SectorsPerAllocationUnit} * size.BytesPerSector;
    unit = cluster != 0 ? cluster : 4096;  // a common cluster where the volume tells none
    bytes = static_cast<std::uint64_t>(size.CallerAvailableAllocationUnits.QuadPart) * cluster;
    return kOk;
  }

  // Only a read-only volume is known; the rights of a directory's access
  // control list are left to the call itself.
  IoError entryRefusal(OsHandle directory, const std::string&, IoError& refusal) override {
    refusal = kOk;
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(win(directory), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
      return kOk;  // no volume to ask: nothing known
    }
    if ((flags & FILE_READ_ONLY_VOLUME) != 0) refusal = kWriteProtected;
    return kOk;
  }

  // Opens the directory `name` once, as the handle openWorkingDirectory
  // gives, and makes its final path the process's working directory (which
  // no step of the run uses: they all go through the handle).
  IoError changeDirectory(const std::string& name) override {
    std::wstring path;
    OwnedHandle directory;
    if (!toWide(name, path)) return lastError(Direction::kRead);
    if (const IoError error = openDirectoryPath(path, directory); error != kOk) return error;
    std::wstring final;
    if (const DWORD error = finalPath(directory.get(), final); error != ERROR_SUCCESS) return readError(error);
    if (!SetCurrentDirectoryW(final.c_str())) return lastError(Direction::kRead);
    return kOk;
  }

  std::string hostName() override {
    wchar_t name[256] = {};
    DWORD size = std::size(name);
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size > 0) {
      return toUtf8(name, static_cast<int>(size));
    }
    size = std::size(name);
    if (GetComputerNameW(name, &size) && size > 0) return toUtf8(name, static_cast<int>(size));
    return "localhost";
  }

  std::uint32_t processId() override { return GetCurrentProcessId(); }

  bool processStartedAfter(std::uint32_t id, std::int64_t seconds) override {
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!process || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return false;
    return secondsOf(created) > seconds;
  }

  bool processRuns(std::uint32_t id) override {
    const OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    // Refused: it runs, as another user or a protected process. A process
    // that ended but whose object another handle keeps opens signalled.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  }

  std::int64_t secondsNow() override {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return secondsOf(now);
  }

  // The console handler ends the process on Ctrl-C meanwhile, on a thread
  // of its own.
  void pause() override { Sleep(100); }

  IoError writeConsole(const char* data, std::size_t size, std::size_t& put) override {
    const RunStep step;
    return writeTo(stdout_, data, size, put);
  }

  IoError writeStandardError(const char* data, std::size_t size, std::size_t& put) override {
    const RunStep step;
    // Looked up at each write: the tool writes there seldom.
    return writeTo(GetStdHandle(STD_ERROR_HANDLE), data, size, put);
  }

  std::string_view lineEnd() override { return "\r\n"; }

  std::string errorText(IoError error) override {
    return error == lastSystemIoError ? systemMessage(lastSystemError) : errorMessage(error);
  }

  bool consoleIsUtf8() override {
    // Output that is not a console (a file, a pipe) gets the code page 437
    // marker, as does a console in any code page but UTF-8.
    DWORD mode = 0;
    return GetConsoleMode(stdout_, &mode) != 0 && GetConsoleOutputCP() == CP_UTF8;
  }

  [[noreturn]] void exitProcess(int status) override {
    const RunStep step;  // begun, a Ctrl-C's clean-up ends the process itself
    endProcess(static_cast<UINT>(status));
  }

  // Each entry's directory as a handle of the list's own, which the run
  // may close meanwhile without the handler finding another file there.
  void removeOnInterrupt(const std::vector<DirectoryEntry>& entries) override {
    std::vector<Removal> prepared;
    for (const DirectoryEntry& entry : entries) {
      Removal removal{duplicateOf(win(entry.directory)), {}};
      if (removal.directory && entryName(entry.name, removal.name) == ERROR_SUCCESS) {
        prepared.push_back(std::move(removal));
      }
    }
    AcquireSRWLockExclusive(&removalLock);
    removals().swap(prepared);
    ReleaseSRWLockExclusive(&removalLock);
  }
  bool takesSlashOptions() override { return true; }

 private:
  HANDLE stdout_;
};

}  // namespace

Platform& hostPlatform() {
  static Win32Platform platform;
  return platform;
}

void prepareProcess() {
  // A drive that is not ready fails the call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(exitOnInterrupt, TRUE);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** const words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(words[i], static_cast<int>(wcslen(words[i]))));
  LocalFree(words);
  return arguments;
}

}  // namespace b1tob2
