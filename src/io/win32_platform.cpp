// The host platform on Windows. File names are UTF-8 in the tool and
// UTF-16 for the system. Files are shared as POSIX shares them: another
// process may read, write, rename or delete a file the tool holds open.
// Access control lists are not copied: a converted file gets the default
// ACL of its directory, as any new file there does.
//
// The lock a run takes on a data file is a named mutex of the machine, not
// a lock of the file (see lockFile): it keeps out runs on the same machine
// only. Runs on two machines that share the data folder over the network
// don't see each other's locks; there only the check before the rename
// (a data file changed since the open stops the run with 100) stands
// between them.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "io/platform.h"

namespace b1tob2 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The DOS attributes a converted file takes over from the original.
constexpr DWORD kCopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

IoError lastError(Direction direction) { return ioErrorFromWin32(GetLastError(), direction); }

HANDLE win(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The most one ReadFile or WriteFile is asked to move: they count in 32 bits.
DWORD transferSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
}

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
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), length) !=
      length) {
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

// An owned file handle, closed when the object goes.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle owned(HANDLE handle) {
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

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

// Ctrl-C and Ctrl-Break end the process at once, with no message: status 255.
BOOL WINAPI exitOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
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
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
  if (!file) return lastError(Direction::kRead);
  return stateOf(file.get(), state);
}

// Opens the existing regular file `name` with `access`: not a directory,
// device or pipe. `writable` tells whether it lacks the read-only attribute.
IoError openRegular(const std::string& name, DWORD access, OsHandle& handle, bool& writable) {
  std::wstring path;
  if (!toWide(name, path)) return lastError(Direction::kRead);
  OwnedHandle file = owned(
      CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastError(Direction::kRead);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return lastError(Direction::kRead);
  if (!isDiskFile(file.get(), info.dwFileAttributes)) return kAccessDenied;
  writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  handle = reinterpret_cast<OsHandle>(file.release());
  return kOk;
}

// The name of the lock of the existing regular file `name`, which must not
// be read-only, as for openExisting: its identity (volume and file index,
// so that a replaced file gets a lock of its own, as with flock).
IoError lockIdentity(const std::string& name, std::wstring& identity, FileState& state) {
  OsHandle handle = kNoHandle;
  bool writable = false;
  if (const IoError error = openRegular(name, GENERIC_READ, handle, writable); error != kOk) return error;
  const OwnedHandle file(win(handle));
  if (!writable) return kAccessDenied;
  if (const IoError error = stateOf(file.get(), state); error != kOk) return error;
  identity = L"b1tob2-lock-" + std::to_wstring(state.device) + L"-" + std::to_wstring(state.file);
  return kOk;
}

// Who may wait for and release the lock mutexes: everyone (SYNCHRONIZE |
// MUTEX_MODIFY_STATE, no more), so that a run of another user on the same
// data file waits for the lock instead of being refused the mutex, as the
// creator's default access would refuse it. Null, for the default access,
// where the descriptor can't be built.
SECURITY_ATTRIBUTES* lockSecurity() {
  static SECURITY_ATTRIBUTES attributes = [] {
    SECURITY_ATTRIBUTES built{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1,
                                                              &built.lpSecurityDescriptor, nullptr)) {
      built.lpSecurityDescriptor = nullptr;
    }
    return built;
  }();
  return attributes.lpSecurityDescriptor != nullptr ? &attributes : nullptr;
}

// The rename of Windows 10 and later that replaces a file other handles
// hold open, as POSIX rename does; false, with the system's error set,
// where the system or the file system doesn't have it.
bool renameReplacingOpenFile(const std::wstring& source, const std::wstring& target) {
  // FileRenameInfoEx, which MinGW-w64's header hides behind a wrong test of
  // _WIN32_WINNT.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const OwnedHandle file = owned(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) !=
         0;
}

// The lock mutex of `identity`, created (`create`) or opened; null, with
// the system's error set, when that fails. The global namespace, so that
// the runs of every session and user exclude each other; any process may
// create a mutex there (the SeCreateGlobalPrivilege check is for file
// mappings only), but one that is kept out of it (an app container, a
// sandbox) falls back to its session's namespace, which keeps out the
// runs of that session only.
HANDLE lockMutex(const std::wstring& identity, bool create) {
  constexpr DWORD kAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  HANDLE mutex = nullptr;
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    const std::wstring name = space + identity;
    mutex = create ? CreateMutexExW(lockSecurity(), name.c_str(), 0, kAccess)
                   : OpenMutexW(kAccess, FALSE, name.c_str());
    if (mutex != nullptr || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  return mutex;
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

  IoError create(const std::string& name, OsHandle& handle) override {
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kWrite);
    // CREATE_NEW fails on anything under the name, a link included; the new
    // file takes the directory's default access, as the data file did.
    OwnedHandle file = owned(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lastError(Direction::kWrite);
    handle = reinterpret_cast<OsHandle>(file.release());
    return kOk;
  }

  IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size,
               std::size_t& got) override {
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

  IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data,
                std::size_t size, std::size_t& put) override {
    OVERLAPPED position = at(offset);
    DWORD n = 0;
    if (!WriteFile(win(handle), data, transferSize(size), &n, &position)) {
      return lastError(Direction::kWrite);
    }
    put = n;
    return kOk;
  }

  IoError fileState(OsHandle handle, FileState& state) override { return stateOf(win(handle), state); }

  IoError fileStateOf(const std::string& name, FileState& state) override {
    return stateOfName(name, state);
  }

  IoError lockFile(const std::string& name, OsHandle& lock, FileState& locked) override {
    // Not LockFileEx on a handle of the data file: a rename replaces no
    // file that a handle holds open (MoveFileExW and a rename without POSIX
    // semantics refuse it with access denied, whatever the sharing), and
    // the rename with POSIX semantics exists on NTFS of Windows 10 and later
    // only; nor a lock file beside it, which a run would leave behind. So
    // the lock is a named mutex for the file's identity (volume and file
    // index, so that a replaced file gets a lock of its own, as with
    // flock): the system hands it on to the next waiter, as abandoned, when
    // its owner dies. It is recursive within a thread, and only the thread
    // that took it can release it.
    std::wstring identity;
    FileState state;
    if (const IoError error = lockIdentity(name, identity, state); error != kOk) return error;
    const HANDLE mutex = lockMutex(identity, true);
    if (mutex == nullptr) return lastError(Direction::kRead);
    // WAIT_ABANDONED: a run died holding it; the lock is now this run's, and
    // the run finds the data file as that run left it, as after any kill.
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      const IoError error = lastError(Direction::kRead);
      CloseHandle(mutex);
      return error;
    }
    lock = reinterpret_cast<OsHandle>(mutex);
    locked = state;
    return kOk;
  }

  IoError lockHeld(const std::string& name, bool& held) override {
    std::wstring identity;
    FileState state;
    if (const IoError error = lockIdentity(name, identity, state); error != kOk) return error;
    const OwnedHandle mutex = owned(lockMutex(identity, false));
    if (!mutex) {
      held = false;  // no run has it open, so none holds it
      return kOk;
    }
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    held = waited == WAIT_TIMEOUT;
    if (!held) ReleaseMutex(mutex.get());
    return kOk;
  }

  IoError unlockFile(OsHandle lock) override {
    ReleaseMutex(win(lock));
    if (!CloseHandle(win(lock))) return lastError(Direction::kWrite);
    return kOk;
  }

  IoError sync(OsHandle handle) override {
    if (!FlushFileBuffers(win(handle))) return lastError(Direction::kWrite);
    return kOk;
  }

  IoError copyAttributes(OsHandle source, OsHandle target) override {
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

  IoError close(OsHandle handle) override {
    if (!CloseHandle(win(handle))) return lastError(Direction::kWrite);
    return kOk;
  }

  IoError remove(const std::string& name) override {
    std::wstring path;
    if (!toWide(name, path)) return lastError(Direction::kWrite);
    // A link to a folder (a junction, say) is removed as a folder; its
    // target is never touched.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool folderLink = isReparsePoint(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!(folderLink ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  IoError rename(const std::string& from, const std::string& to) override {
    std::wstring source;
    std::wstring target;
    if (!toWide(from, source) || !toWide(to, target)) return lastError(Direction::kWrite);
    // With POSIX semantics first: another program may hold the data file
    // open, and the plain rename refuses to replace a file any handle holds
    // (access denied, whatever the sharing). Where that rename doesn't exist
    // (before Windows 10, FAT, many network shares, Wine 8) or fails, the
    // plain one. A handle held for a moment only (another run looking the
    // file up before it waits for the lock, a virus scanner, an indexer)
    // refuses it for that moment: it is tried again for a while, and its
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
        return ioErrorFromWin32(error, Direction::kWrite);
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
    const OwnedHandle dir = owned(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return ioErrorFromWin32(error, Direction::kWrite);
      }
      return kOk;
    }
    FlushFileBuffers(dir.get());
    return kOk;
  }

  bool entryExists(const std::string& name) override {
    std::wstring path;
    // Links are not followed: a dangling one exists too.
    return toWide(name, path) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::vector<std::string> listWorkingDirectory() override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE first = FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) return names;
    const std::unique_ptr<void, BOOL (*)(HANDLE)> search(first, [](HANDLE h) { return FindClose(h); });
    do {
      names.push_back(toUtf8(entry.cFileName, static_cast<int>(wcslen(entry.cFileName))));
    } while (FindNextFileW(first, &entry));
    return names;
  }

  IoError resolveLinks(const std::string& name, std::string& path) override {
    std::wstring wide;
    if (!toWide(name, wide)) return lastError(Direction::kRead);
    if (!isReparsePoint(GetFileAttributesW(wide.c_str()))) {
      path = name;
      return kOk;
    }
    const OwnedHandle file = owned(CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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

  IoError writeConsole(const char* data, std::size_t size, std::size_t& put) override {
    // The bytes as they are: no text-mode translation, the lines carry
    // their own CR LF.
    DWORD n = 0;
    if (!WriteFile(stdout_, data, transferSize(size), &n, nullptr)) return lastError(Direction::kWrite);
    put = n;
    return kOk;
  }

  bool consoleIsUtf8() override {
    // Output that is not a console (a file, a pipe) gets the code page 437
    // marker, as does a console in any code page but UTF-8.
    DWORD mode = 0;
    return GetConsoleMode(stdout_, &mode) != 0 && GetConsoleOutputCP() == CP_UTF8;
  }

  [[noreturn]] void exitProcess(int status) override { endProcess(static_cast<UINT>(status)); }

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

}  // namespace b1tob2
