// The host platform on Windows. File names are UTF-8 in the tool and
// UTF-16 for the system. Files are shared as POSIX shares them: another
// process may read, write, rename or delete a file the tool holds open.
// A converted file gets the original's security descriptor (owner, group
// and DACL) besides its DOS attributes, as ReplaceFileW would keep them;
// only the owner may be refused, and then nothing is replaced.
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

// A regular file of the disk, not a directory, device or pipe.
bool isDiskFile(HANDLE file, DWORD attributes) {
  return GetFileType(file) == FILE_TYPE_DISK && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A link, a junction or another reparse point; links are not followed.
bool isReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// `path` as the rest of the tool writes paths: no "\\?\" prefix, and '/'
// between the parts.
std::string portablePath(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    path.replace(0, 8, L"\\\\");
  } else if (path.starts_with(L"\\\\?\\")) {
    path.erase(0, 4);
  }
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return toUtf8(path.data(), static_cast<int>(path.size()));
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

// The state of the directory entry `name` itself, a link not followed.
IoError stateOfName(const std::string& name, FileState& state) {
  std::wstring path;
  if (!toWide(name, path)) return lastError(Direction::kRead);
  const OwnedHandle file = owned(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return lastError(Direction::kRead);
  return stateOf(file.get(), state);
}

// Opens the existing regular file `name` with `access`: not a directory,
// device or pipe. `writable` tells whether it lacks the read-only attribute.
IoError openRegular(const std::string& name, DWORD access, OsHandle& handle, bool& writable) {
  std::wstring path;
  if (!toWide(name, path)) return lastError(Direction::kRead);
  OwnedHandle file =
      owned(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastError(Direction::kRead);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return lastError(Direction::kRead);
  if (!isDiskFile(file.get(), info.dwFileAttributes)) return kAccessDenied;
  writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  handle = reinterpret_cast<OsHandle>(file.release());
  return kOk;
}

// The rename of Windows 10 and later that replaces a file other handles
// hold open, as POSIX rename does; false, with the system's error set,
// where the system or the file system doesn't have it.
bool renameReplacingOpenFile(const std::wstring& source, const std::wstring& target) {
  // FileRenameInfoEx, which MinGW-w64's header hides behind a wrong test of
  // _WIN32_WINNT.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const OwnedHandle file = owned(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
}

// Deletes the file name `path` at once, as POSIX unlink does, even while
// another of the file's names is held open (Windows 10 and later); false,
// with the system's error set, where the system or the file system doesn't
// have it.
bool deleteNameAtOnce(const std::wstring& path) {
  constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  const OwnedHandle file = owned(CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  return SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &disposition, sizeof disposition) != 0;
}

// The number of names (hard links) of the file `path`; 1 when it can't be
// told.
DWORD namesOf(const std::wstring& path) {
  const OwnedHandle file = owned(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file || !GetFileInformationByHandle(file.get(), &information)) return 1;
  return information.nNumberOfLinks;
}

// Deletes the file name `path`. Without a deletion at once, a deleted name
// lingers until the last handle of the file closes, and no new file can be
// created under it meanwhile: a name of a file with other names, which
// another handle (the run's own of the data file) may hold open, is first
// renamed to a name of its own, which then lingers instead.
bool deleteName(const std::wstring& path) {
  if (deleteNameAtOnce(path)) return true;
  if (namesOf(path) < 2) return DeleteFileW(path.c_str()) != 0;
  static unsigned asides = 0;
  const std::wstring aside = path + L"~" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++asides);
  if (!MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  return DeleteFileW(aside.c_str()) != 0;
}

// The files the console handler removes. The run's thread replaces the
// list under the lock while the handler's thread may want it; never
// destroyed, so a handler after main() returned reads no freed list.
SRWLOCK removalLock = SRWLOCK_INIT;
std::vector<std::wstring>& removalNames() {
  static auto* names = new std::vector<std::wstring>;
  return *names;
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

// Closes the files the run created, then deletes the files of
// removeOnInterrupt, and keeps both locks, so that the run's thread can't
// start another list, or another step, before the process ends.
void removeFilesOfRun() {
  AcquireSRWLockExclusive(&removalLock);
  AcquireSRWLockExclusive(&createdLock);
  for (const HANDLE file : createdFiles()) CloseHandle(file);
  for (const std::wstring& name : removalNames()) (void)deleteName(name);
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

// Deletes the file `file` is a handle of, by the handle: never another file
// that took its name meanwhile. Best effort.
void deleteByHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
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

// Whether this process may make `sid` the owner of a file: its own user, a
// group of its that may own files (Administrators, say), or any account
// where its token holds kRestorePrivilege.
bool mayOwn(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle ownToken(token);
  const std::vector<std::byte> user = tokenInformation(token, TokenUser);
  if (!user.empty() && EqualSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, sid)) return true;
  const std::vector<std::byte> groups = tokenInformation(token, TokenGroups);
  if (!groups.empty()) {
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
      const SID_AND_ATTRIBUTES& group = list->Groups[i];
      if ((group.Attributes & SE_GROUP_OWNER) != 0 && (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
          EqualSid(group.Sid, sid)) {
        return true;
      }
    }
  }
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

// Creates `name` as a new regular file with `access`. CREATE_NEW fails on
// anything under the name, a link included; the new file takes the
// directory's default access.
IoError createNew(const std::string& name, DWORD access, OsHandle& handle) {
  std::wstring path;
  if (!toWide(name, path)) return lastError(Direction::kWrite);
  OwnedHandle file =
      owned(CreateFileW(path.c_str(), access, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastError(Direction::kWrite);
  handle = reinterpret_cast<OsHandle>(file.release());
  return kOk;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() : stdout_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

  IoError openExisting(const std::string& name, OsHandle& handle) override {
    bool writable = false;
    const IoError error = openRegular(name, GENERIC_READ | GENERIC_WRITE, handle, writable);
    // The system refuses write access to a read-only file, but not to every
    // account (nor under every emulation): the attribute decides here.
    if (error == kOk && !writable) {
      CloseHandle(win(handle));
      return kAccessDenied;
    }
    return error;
  }

  IoError openForReading(const std::string& name, OsHandle& handle, bool& writable) override {
    return openRegular(name, GENERIC_READ, handle, writable);
  }

  // With the rights copyAttributes needs to give it the data file's
  // owner and DACL; the creator of a file is granted what it asks for.
  IoError create(const std::string& name, OsHandle& handle) override {
    const RunStep step;
    const IoError error = createNew(name, GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, handle);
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

  IoError fileStateOf(const std::string& name, FileState& state) override { return stateOfName(name, state); }

  IoError createLock(const std::string& name, OsHandle& lock) override {
    const RunStep step;
    OsHandle created = kNoHandle;
    if (const IoError error = createNew(name, GENERIC_READ | GENERIC_WRITE, created); error != kOk) return error;
    OwnedHandle file(win(created));
    // A new file: the only lock in the way can be the shared one of another
    // run's lockHeld, which holds it for a moment only.
    constexpr int kAttempts = 40;  // 25 ms apart: a second in all
    for (int attempt = 1; !lockRange(file.get(), true); ++attempt) {
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION || attempt == kAttempts) {
        deleteByHandle(file.get());  // nothing is left under the name
        return systemError(error, Direction::kWrite);
      }
      Sleep(25);
    }
    lock = reinterpret_cast<OsHandle>(file.release());
    noteCreated(lock);
    return kOk;
  }

  IoError lockHeld(const std::string& name, bool& held) override {
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kRead);
    // A shared lock: it needs read access only, and two looks at once don't
    // take each other for a holder.
    const OwnedHandle file = owned(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lastError(Direction::kRead);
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

  IoError remove(const std::string& name) override {
    const RunStep step;
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kWrite);
    // A link to a folder (a junction, say) is removed as a folder; its
    // target is never touched.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folderLink = isReparsePoint(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!(folderLink ? RemoveDirectoryW(path.c_str()) : deleteName(path))) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  IoError rename(const std::string& from, const std::string& to) override {
    const RunStep step;
    std::wstring source;
    std::wstring target;
    if (!toWide(from, source) || !toWide(to, target)) return lastError(Direction::kWrite);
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
      if (renameReplacingOpenFile(source, target)) return kOk;
      if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return kOk;
      }
      const DWORD error = GetLastError();
      constexpr int kAttempts = 40;  // 25 ms apart: a second in all
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts) {
        return systemError(error, Direction::kWrite);
      }
      Sleep(25);
    }
  }

  bool renamesOver() override { return true; }

  IoError syncDirectory(const std::string& name) override {
    // NTFS logs a rename (MOVEFILE_WRITE_THROUGH only waits for a move done
    // as a copy); flushing the directory as well is best effort, as not
    // every file system or account allows it. A directory that is gone is
    // an error.
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kWrite);
    const OwnedHandle dir = owned(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return systemError(error, Direction::kWrite);
      }
      return kOk;
    }
    FlushFileBuffers(dir.get());
    return kOk;
  }

  IoError link(const std::string& existing, const std::string& newName, bool& linked) override {
    linked = false;
    std::wstring source;
    std::wstring target;
    if (!toWide(existing, source) || !toWide(newName, target)) return lastError(Direction::kWrite);
    if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) {
      linked = true;
      return kOk;
    }
    // FAT and exFAT (invalid function), shares without links (not
    // supported), a file at its link limit: no second name here.
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS) {
      return kOk;
    }
    return systemError(error, Direction::kWrite);
  }

  IoError lookUp(const std::string& name, bool& exists) override {
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kRead);
    // Links are not followed: a dangling one exists too.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      exists = true;
      return kOk;
    }
    if (!isAbsence(GetLastError())) return lastError(Direction::kRead);
    exists = false;
    return kOk;
  }

  IoError listWorkingDirectory(std::vector<std::string>& names) override {
    WIN32_FIND_DATAW entry{};
    const HANDLE first = FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) {
      // Nothing matches only in an empty root directory, which has no "." either.
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return lastError(Direction::kRead);
      names.clear();
      return kOk;
    }
    const std::unique_ptr<void, BOOL (*)(HANDLE)> search(first, [](HANDLE h) { return FindClose(h); });
    std::vector<std::string> found;
    do {
      found.push_back(toUtf8(entry.cFileName, static_cast<int>(wcslen(entry.cFileName))));
    } while (FindNextFileW(first, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) return lastError(Direction::kRead);
    names = std::move(found);
    return kOk;
  }

  IoError resolveLinks(const std::string& name, std::string& path, std::string&) override {
    std::wstring wide;
    if (!toWide(name, wide)) return lastError(Direction::kRead);
    if (!isReparsePoint(GetFileAttributesW(wide.c_str()))) {
      path = name;
      return kOk;
    }
    const OwnedHandle file =
        owned(CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return lastError(Direction::kRead);
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD length = GetFinalPathNameByHandleW(file.get(), nullptr, 0, kFlags);
    if (length == 0) return lastError(Direction::kRead);
    std::wstring final(length, L'\0');
    const DWORD written = GetFinalPathNameByHandleW(file.get(), final.data(), length, kFlags);
    if (written == 0 || written >= length) return lastError(Direction::kRead);
    final.resize(written);
    path = portablePath(std::move(final));
    return kOk;
  }

  // No Windows directory is local in that sense: the plain rename refuses
  // to replace a file any handle holds, and the one with POSIX semantics
  // (NTFS of Windows 10 and later) is not everywhere (FAT, many shares,
  // Wine). A handle kept across the rename would only make it fail, and
  // closeInBackground frees nothing later here anyway.
  IoError isLocalFileSystem(const std::string&, bool& local) override {
    local = false;
    return kOk;
  }

  IoError freeSpace(const std::string& name, std::uint64_t& bytes, std::uint64_t& unit) override {
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kRead);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return lastError(Direction::kRead);
    bytes = available.QuadPart;
    // The cluster, where the volume's root can be told; else a common one.
    unit = 4096;
    wchar_t root[MAX_PATH] = {};
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (GetVolumePathNameW(path.c_str(), root, MAX_PATH) &&
        GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
        sectorsPerCluster != 0 && bytesPerSector != 0) {
      unit = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    }
    return kOk;
  }

  // Only a read-only volume is known; the rights of a directory's access
  // control list are left to the call itself.
  IoError entryRefusal(const std::string& name, IoError& refusal) override {
    const std::size_t slash = name.find_last_of("/\\");
    std::wstring directory;
    if (!toWide(slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1), directory)) {
      return lastError(Direction::kRead);
    }
    refusal = kOk;
    wchar_t root[MAX_PATH] = {};
    DWORD flags = 0;
    if (!GetVolumePathNameW(directory.c_str(), root, MAX_PATH) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
      return kOk;  // no volume to ask: nothing known
    }
    if ((flags & FILE_READ_ONLY_VOLUME) != 0) refusal = kWriteProtected;
    return kOk;
  }

  IoError changeDirectory(const std::string& name) override {
    std::wstring path;
    if (!toWide(name, path) || !SetCurrentDirectoryW(path.c_str())) return lastError(Direction::kRead);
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

  void removeOnInterrupt(const std::vector<std::string>& names) override {
    std::vector<std::wstring> wide;
    for (const std::string& name : names) {
      std::wstring path;
      if (toWide(name, path)) wide.push_back(std::move(path));
    }
    AcquireSRWLockExclusive(&removalLock);
    removalNames().swap(wide);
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
