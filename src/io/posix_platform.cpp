// The host platform on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "io/platform.h"

namespace b1tob2 {
namespace {

// The host error of the last failed call, and what the tool made of it:
// errorText gives the host's words only for that very error.
thread_local int lastHostError = 0;
thread_local IoError lastHostIoError = kOk;

IoError hostError(int code, Direction direction) {
  lastHostError = code;
  lastHostIoError = ioErrorFromErrno(code, direction);
  return lastHostIoError;
}

IoError lastError(Direction direction) { return hostError(errno, direction); }

// A refusal of the tool's own, not the host's (an entry that is no regular
// file): its words are the tool's.
IoError refusedByTheTool() {
  lastHostIoError = kOk;
  return kAccessDenied;
}

int fd(OsHandle handle) { return static_cast<int>(handle); }

// Whether `error` says the file system has no such operation at all.
bool unsupported(int error) { return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// The signals that end a run after it removed its own files
// (removeOnInterrupt): Ctrl-C, and those a system or a terminal sends.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kEndingSignals) sigaddset(&set, number);
  return set;
}

// One entry the handler removes: its name in its open directory.
struct Removal {
  int directory;
  const char* name;  // nullptr ends the list
};

// What the handler removes: an array of entries ended by a null name,
// published whole through one lock-free atomic pointer, and the array it
// replaced freed only after that, on the one thread that takes the ending
// signals (the threads of BackgroundReleases block them), so the handler
// never sees a list half made or freed. Never destroyed, so a signal after
// main() returned reads no freed list.
struct RemovalList {
  std::vector<std::string> names;
  std::vector<Removal> list;
};
RemovalList& removalStore() {
  static auto* store = new RemovalList;
  return *store;
}
constexpr Removal kNoRemovals[] = {{-1, nullptr}};
std::atomic<const Removal*> removals{kNoRemovals};
static_assert(std::atomic<const Removal*>::is_always_lock_free, "the signal handler reads it");

// Blocks the ending signals on this thread for as long as it lives.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// Removes the run's own files (async-signal-safe calls only), then ends the
// process: Ctrl-C at once with status 255 and no message, any other by the
// signal itself, as its default action would have.
extern "C" void endOnSignal(int number) {
  const int savedErrno = errno;
  for (const Removal* entry = removals.load(); entry->name != nullptr; ++entry)
    ::unlinkat(entry->directory, entry->name, 0);
  if (number == SIGINT) _exit(255);
  ::signal(number, SIG_DFL);
  ::raise(number);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, number);
  sigprocmask(SIG_UNBLOCK, &self, nullptr);  // the signal, pending, ends the process here
  errno = savedErrno;
  _exit(128 + number);  // not reached
}

// Handles of replaced files, whose last handles they are, being closed on
// threads of their own: dropping a large file's last reference frees its
// blocks, which can take a while, and off the main thread it overlaps the
// rest of the run. The object is never destroyed, so a thread that outlasts main()
// touches nothing that is gone.
class BackgroundReleases {
 public:
  static BackgroundReleases& instance() {
    static auto* releases = new BackgroundReleases;
    return *releases;
  }

  // Closes `file` on a thread of its own, or here when none can be started
  // or the file is small: freeing a few blocks costs less than a thread.
  void close(int file) {
    constexpr blkcnt_t kBlocksFreedHere = 8 * 2048;  // 8 MiB in the 512-byte units of st_blocks
    struct stat state {};
    if (fstat(file, &state) == 0 && state.st_blocks < kBlocksFreedHere) {
      ::close(file);
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      ++pending_;
    }
    try {
      // The thread inherits the mask: the ending signals go to the main
      // thread, which alone replaces the removal list.
      const EndingSignalsBlocked blocked;
      std::thread([this, file] { finish(file); }).detach();
    } catch (const std::system_error&) {
      finish(file);
    }
  }

  // Waits until every file handed over is closed; false when none was
  // pending.
  bool waitForAll() {
    std::unique_lock lock(mutex_);
    if (pending_ == 0) return false;
    done_.wait(lock, [this] { return pending_ == 0; });
    return true;
  }

 private:
  void finish(int file) {
    ::close(file);  // nothing was written through it: no failure of its close matters
    const std::lock_guard lock(mutex_);
    if (--pending_ == 0) done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable done_;
  int pending_ = 0;
};

bool namesUtf8(const char* codeset) {
  if (codeset == nullptr) return false;
  std::string name;
  for (const char* c = codeset; *c != '\0'; ++c) {
    if (*c != '-' && *c != '_') name += static_cast<char>(*c | 0x20);
  }
  return name == "utf8";
}

// Repeats a system call that a signal interrupted.
template <typename Call>
auto retry(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

bool isDiskFull(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileState stateOf(const struct stat& info) {
  return FileState{static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size),
                   nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim),
                   S_ISLNK(info.st_mode),
                   !S_ISLNK(info.st_mode) && !S_ISREG(info.st_mode)};
}

// The most links a chain may have, as the kernel allows (40).
constexpr int kMostLinks = 40;

IoError writeTo(int file, const void* data, std::size_t size, std::size_t& put) {
  const ssize_t n = retry([&] { return ::write(file, data, size); });
  if (n < 0) return lastError(Direction::kWrite);
  put = static_cast<std::size_t>(n);
  return kOk;
}

// The stretch of a file written whose writing back to the disk starts as
// soon as it is whole, so that the sync before the file's rename finds
// most of it on the disk already.
constexpr std::uint64_t kWritebackStretch = std::uint64_t{8} << 20;

// Starts writing back each whole stretch that a write of `size` bytes at
// `offset` completed. A hint only (Linux): its failure changes nothing, and
// the sync still waits for every byte and reports every error.
void startWriteback([[maybe_unused]] int file, std::uint64_t offset, std::size_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
  const std::uint64_t from = offset / kWritebackStretch * kWritebackStretch;
  const std::uint64_t to = (offset + size) / kWritebackStretch * kWritebackStretch;
  if (to > from) {
    (void)sync_file_range(file, static_cast<off64_t>(from), static_cast<off64_t>(to - from), SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)offset;
  (void)size;
#endif
}

// An open descriptor, closed when the object goes.
class Descriptor {
 public:
  explicit Descriptor(int file = -1) : file_(file) {}
  ~Descriptor() {
    if (file_ >= 0) ::close(file_);
  }
  Descriptor(Descriptor&& other) noexcept : file_(std::exchange(other.file_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(file_, other.file_);
    return *this;
  }

  int get() const { return file_; }
  bool valid() const { return file_ >= 0; }
  // Hands the descriptor over: this object closes nothing any more.
  int release() { return std::exchange(file_, -1); }

 private:
  int file_;
};

// Opens the entry `name` of `directory` as a path only (O_PATH): nothing of
// the thing itself is opened (a FIFO, a device), and a link stands for
// itself, not for its target.
Descriptor openEntry(int directory, const char* name) {
  return Descriptor(retry([&] { return ::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
}

// The path through /proc that stands for the open `file` itself.
std::string procPathOf(int file) { return "/proc/self/fd/" + std::to_string(file); }

// Opens the existing regular file `name` of `directory` with `access`
// (O_RDWR or O_RDONLY): not a link, FIFO, device, socket or directory, and,
// for writing, not without every write permission bit. The entry is looked
// at through a path-only handle first, and only a regular file is then
// opened, that very file (through /proc, as the handle names it), so that
// nothing else is ever opened, not even one swapped in meanwhile. Without
// /proc the name is opened again, never through a link and never blocking,
// and must give the file looked at. A directory refused for writing gives
// the host's words for it, as its open would have. `writable` tells whether
// writing would be granted.
IoError openRegular(int directory, const std::string& name, int access, OsHandle& handle, bool& writable) {
  const Descriptor entry = openEntry(directory, name.c_str());
  if (!entry.valid()) return lastError(Direction::kRead);
  struct stat looked {};
  if (fstat(entry.get(), &looked) != 0) return lastError(Direction::kRead);
  if (S_ISDIR(looked.st_mode) && access == O_RDWR) return hostError(EISDIR, Direction::kRead);
  if (!S_ISREG(looked.st_mode)) return refusedByTheTool();  // no data file
  const std::string self = procPathOf(entry.get());
  Descriptor file(retry([&] { return ::open(self.c_str(), access | O_NOCTTY | O_CLOEXEC); }));
  if (!file.valid() && errno == ENOENT) {
    file = Descriptor(retry([&] {
      return ::openat(directory, name.c_str(), access | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }));
  }
  if (!file.valid()) return lastError(Direction::kRead);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return lastError(Direction::kRead);
  if (info.st_dev != looked.st_dev || info.st_ino != looked.st_ino || !S_ISREG(info.st_mode)) {
    return refusedByTheTool();  // another entry took the name meanwhile
  }
  if (access == O_RDWR && (info.st_mode & 0222) == 0) return refusedByTheTool();  // read-only, even for root
  if (fcntl(file.get(), F_SETFL, 0) != 0) return lastError(Direction::kRead);
  writable = (info.st_mode & 0222) != 0 && (access == O_RDWR || ::access(self.c_str(), W_OK) == 0);
  handle = file.release();
  return kOk;
}

// Repeats `call` for up to about a second while it fails with EBUSY: a
// FUSE file system hears of a close only after it returned, so a share
// behind it (smbnetfs) may still hold the file open a moment longer, and
// refuses to remove or rename over it meanwhile.
template <typename Call>
int whileBusy(Call call) {
  for (int tries = 0;; ++tries) {
    const int result = call();
    if (result == 0 || errno != EBUSY || tries == 100) return result;
    timespec wait{0, 10'000'000};
    nanosleep(&wait, nullptr);
  }
}

// Creates `name` of `directory` as a new regular file with `mode` (less the
// umask), never through anything that stands under the name.
IoError createNew(int directory, const std::string& name, mode_t mode, OsHandle& handle) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const int file = retry([&] { return ::openat(directory, name.c_str(), kFlags, mode); });
  if (file < 0) return lastError(Direction::kWrite);
  handle = file;
  return kOk;
}

// Whether `error` says the file system keeps no locks at all.
bool noLocks(int error) { return error == ENOLCK || error == EINVAL || unsupported(error); }

// The statfs types of the file systems of the kernel itself: ext2-4, XFS,
// Btrfs, tmpfs, ramfs, F2FS, ZFS, JFS, ReiserFS, bcachefs, overlayfs.
// Anything else (FUSE, NFS, SMB, 9p, ...) counts as not local.
bool isLocalType(unsigned long type) {
  constexpr unsigned long kLocal[] = {0xEF53,     0x58465342, 0x9123683E, 0x01021994, 0x858458F6, 0xF2F52010,
                                      0x2FC12FC1, 0x3153464A, 0x52654973, 0xCA451A4E, 0x794C7630};
  for (const unsigned long local : kLocal) {
    if (type == local) return true;
  }
  return false;
}

// The first `size` - 1 bytes of the file `name`, or empty when it can't be
// read.
std::string readSmallFile(const char* name, std::size_t size) {
  const int file = retry([&] { return ::open(name, O_RDONLY | O_CLOEXEC); });
  if (file < 0) return {};
  std::string text(size, '\0');
  const ssize_t got = retry([&] { return ::read(file, text.data(), size - 1); });
  ::close(file);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// When the process `id` started, in seconds since 1970, as Linux tells it
// (/proc: the start in clock ticks after boot, and the boot time); false
// where there is no such file or it says nothing that can be read.
bool startOfProcess(std::uint32_t id, std::int64_t& started) {
  const std::string stat = readSmallFile(("/proc/" + std::to_string(id) + "/stat").c_str(), 1024);
  const std::string system = readSmallFile("/proc/stat", 1 << 20);  // its interrupt counts can be long
  // The process's name (field 2) may hold spaces: fields are counted from
  // the one after it; the start is field 22.
  const std::size_t nameEnd = stat.rfind(')');
  const std::size_t boot = system.find("\nbtime ");
  const long ticks = sysconf(_SC_CLK_TCK);
  if (nameEnd == std::string::npos || boot == std::string::npos || ticks <= 0) return false;
  std::size_t at = nameEnd + 1;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return false;
  const unsigned long long sinceBoot = std::strtoull(stat.c_str() + at + 1, nullptr, 10);
  const long long bootTime = std::strtoll(system.c_str() + boot + 7, nullptr, 10);
  if (bootTime <= 0) return false;
  started = bootTime + static_cast<std::int64_t>(sinceBoot / static_cast<unsigned long long>(ticks));
  return true;
}

// The name the user or group database (`lookUp`: getpwuid_r, getgrgid_r)
// gives `id`, or its number when it has none.
template <typename Entry, typename Id>
std::string nameOf(Id id, int (*lookUp)(Id, Entry*, char*, std::size_t, Entry**), char* Entry::*name) {
  std::vector<char> buffer(16384);
  Entry entry{};
  Entry* found = nullptr;
  if (lookUp(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->*name;
  return std::to_string(id);
}

std::string userName(uid_t id) { return nameOf(id, getpwuid_r, &passwd::pw_name); }
std::string groupName(gid_t id) { return nameOf(id, getgrgid_r, &group::gr_name); }

// "USER:GROUP", as a note names the owner a run can't keep.
std::string ownership(const struct stat& info) { return userName(info.st_uid) + ":" + groupName(info.st_gid); }

// Whether this process's user is in the group `id`.
bool inGroup(gid_t id) {
  if (getegid() == id) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == id) return true;
  }
  return false;
}

// The target of the symbolic link open as the path-only handle `link`,
// whose fstat gave `size`.
IoError readLink(int link, off_t size, std::string& target) {
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
  for (;;) {
    const ssize_t got = readlinkat(link, "", buffer.data(), buffer.size());
    if (got < 0) return lastError(Direction::kRead);
    if (static_cast<std::size_t>(got) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(got));
      return kOk;
    }
    buffer.resize(buffer.size() * 2);  // changed meanwhile: longer now
  }
}

// Whether an extended attribute of this name is one the process may be
// refused without losing what the data needs: the kernel's and security
// modules' own (security.*, trusted.*).
bool keptAsFarAsAllowed(const char* name) {
  return std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

// Whether the open file `file` lies on a FUSE file system.
bool onFuse(int file) {
  constexpr unsigned long kFuse = 0x65735546;
  struct statfs info {};
  return fstatfs(file, &info) == 0 && static_cast<unsigned long>(info.f_type) == kFuse;
}

// The names of the extended attributes of the open file `file`, each ended
// by a NUL; empty where the file system keeps none.
IoError extendedAttributeNames(int file, std::vector<char>& names) {
  for (;;) {
    const ssize_t size = flistxattr(file, nullptr, 0);
    if (size < 0) {
      if (unsupported(errno)) return kOk;
      return lastError(Direction::kRead);
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : flistxattr(file, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return kOk;
    }
    if (errno != ERANGE) return lastError(Direction::kRead);  // ERANGE: one was added meanwhile
  }
}

// The value of the extended attribute `name` of the open file `file`.
IoError extendedAttribute(int file, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = fgetxattr(file, name, nullptr, 0);
    if (size < 0) return lastError(Direction::kRead);
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : fgetxattr(file, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return kOk;
    }
    if (errno != ERANGE) return lastError(Direction::kRead);
  }
}

// Whether the entry `name` of `directory` is the root of a mount of its own
// (a file bind-mounted there), which no rename replaces (EBUSY): by its
// mark, or by a mount other than its directory's where the kernel gives no
// mark.
bool isMountRoot(int directory, const std::string& name) {
  struct statx entry {};
  if (statx(directory, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &entry) != 0) return false;
  if ((entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct statx holder {};
  if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &holder) != 0) return false;
  return (entry.stx_mask & holder.stx_mask & STATX_MNT_ID) != 0 && entry.stx_mnt_id != holder.stx_mnt_id;
}

// Where a walk along a path ended: the directory that holds the file the
// path leads to, its name there, a path-only handle of it (no link: the
// walk follows every one), what it is, its path as texts show it, and what
// the path's last component itself named before any link there was
// followed.
struct WalkEnd {
  Descriptor directory;
  std::string name;
  Descriptor entry;
  struct stat state {};
  std::string shown;
  struct stat named {};
};

// The directory part of the shown path `path`, its last '/' included
// (empty for a bare name).
std::string shownDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new path-only handle of the open `file`.
Descriptor pathHandleOf(int file) {
  return Descriptor(retry([&] { return ::openat(file, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
}

IoError walk(int from, const std::string& path, const std::string& shown, int& hops, WalkEnd& end,
             std::string& refusal);

// Follows the link open as `link` (whose fstat gave `state`), found in
// `directory` and shown as `shown`, to what it finally leads to, into
// `end`; only where this process's user owns the link or its owner also
// owns the entry its target names, looked at itself, not through: another
// user's link there is no file of the link's owner, whatever it leads to.
IoError followLink(int directory, int link, const struct stat& state, const std::string& shown, int& hops, WalkEnd& end,
                   std::string& refusal) {
  if (++hops > kMostLinks) return hostError(ELOOP, Direction::kRead);
  std::string target;
  if (const IoError error = readLink(link, state.st_size, target); error != kOk) return error;
  const std::string next = !target.empty() && target.front() == '/' ? target : shownDirectoryOf(shown) + target;
  if (const IoError error = walk(directory, target, next, hops, end, refusal); error != kOk) return error;
  if (state.st_uid != geteuid() && state.st_uid != end.named.st_uid) {
    refusal = "a link of " + userName(state.st_uid) + " to a file of " + userName(end.named.st_uid);
    return kAccessDenied;
  }
  return kOk;
}

// Walks `path` (shown as `shown`) from the directory `from`, or from the
// root where it begins with '/', one component at a time through handles,
// following each link it meets as followLink says (`hops` counts them), to
// the entry it names, into `end`. No component is looked up twice: what
// stands under a name is opened once, as a path only, and what follows is
// found through that handle.
IoError walk(int from, const std::string& path, const std::string& shown, int& hops, WalkEnd& end,
             std::string& refusal) {
  if (path.empty()) return hostError(ENOENT, Direction::kRead);
  Descriptor current = path.front() == '/' ? Descriptor(retry([] { return ::open("/", O_PATH | O_CLOEXEC); }))
                                           : pathHandleOf(from);
  if (!current.valid()) return lastError(Direction::kRead);
  std::size_t at = 0;
  for (;;) {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t stop = std::min(path.find('/', at), path.size());
    std::string name = path.substr(at, stop - at);
    at = stop;
    while (at < path.size() && path[at] == '/') ++at;
    const bool last = at == path.size();
    // A path that ends in '/' names a directory, whatever stands there.
    const bool directoryOnly = last && stop < path.size();
    if (name.empty()) name = ".";
    Descriptor entry = openEntry(current.get(), name.c_str());
    struct stat state {};
    if (!entry.valid() || fstat(entry.get(), &state) != 0) return lastError(Direction::kRead);
    if (S_ISLNK(state.st_mode)) {
      WalkEnd followed;
      if (const IoError error =
              followLink(current.get(), entry.get(), state, last ? shown : std::string(), hops, followed, refusal);
          error != kOk) {
        return error;
      }
      if (last && (!directoryOnly || S_ISDIR(followed.state.st_mode))) {
        end = std::move(followed);
        end.named = state;
        return kOk;
      }
      entry = std::move(followed.entry);
      state = followed.state;
    }
    if (directoryOnly && !S_ISDIR(state.st_mode)) return hostError(ENOTDIR, Direction::kRead);
    if (last) {
      end = WalkEnd{std::move(current), std::move(name), std::move(entry), state, shown, state};
      return kOk;
    }
    if (!S_ISDIR(state.st_mode)) return hostError(ENOTDIR, Direction::kRead);
    current = std::move(entry);
  }
}

class PosixPlatform final : public Platform {
 public:
  IoError openWorkingDirectory(OsHandle& directory) override {
    const int opened = retry([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (opened < 0) return lastError(Direction::kRead);
    directory = opened;
    return kOk;
  }

  IoError closeDirectory(OsHandle directory) override {
    if (::close(fd(directory)) != 0 && errno != EINTR) return lastError(Direction::kRead);
    return kOk;
  }

  IoError resolveLinks(OsHandle directory, const std::string& name, OsHandle& target, std::string& targetName,
                       std::string& path, std::string& refusal) override {
    // Hop by hop, as the kernel would, but checking at each hop who chose
    // the target: a link planted by another user must not lead a run of
    // root to that user's pick of root's files.
    int hops = 0;
    WalkEnd end;
    if (const IoError error = walk(fd(directory), name, name, hops, end, refusal); error != kOk) return error;
    OsHandle opened = kNoHandle;
    if (hops > 0) {
      // The directory every later step there goes through: open to read,
      // as a directory is synced through it.
      opened = retry([&] { return ::openat(end.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
      if (opened < 0) return lastError(Direction::kRead);
    }
    target = opened;
    targetName = hops > 0 ? end.name : name;
    path = end.shown;
    return kOk;
  }

  IoError listDirectory(OsHandle directory, std::vector<std::string>& names) override {
    // A handle of its own, whose reading position is the listing's alone.
    const int own = retry([&] { return ::openat(fd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0) return lastError(Direction::kRead);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(own), closedir);
    if (!dir) {
      const IoError error = lastError(Direction::kRead);
      ::close(own);
      return error;
    }
    std::vector<std::string> found;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      found.emplace_back(entry->d_name);
    }
    if (errno != 0) return lastError(Direction::kRead);
    names = std::move(found);
    return kOk;
  }

  IoError syncDirectory(OsHandle directory) override {
    // File systems that can't sync a directory say so with EINVAL (or, like
    // FAT through FUSE, with an unsupported operation); their renames are as
    // durable as they get.
    if (retry([&] { return ::fsync(fd(directory)); }) != 0 && errno != EINVAL && !unsupported(errno)) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  IoError isLocalFileSystem(OsHandle directory, bool& local) override {
    struct statfs info {};
    if (retry([&] { return fstatfs(fd(directory), &info); }) != 0) return lastError(Direction::kRead);
    local = isLocalType(static_cast<unsigned long>(info.f_type));
    return kOk;
  }

  IoError freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) override {
    struct statvfs info {};
    if (retry([&] { return fstatvfs(fd(directory), &info); }) != 0) return lastError(Direction::kRead);
    // Root may use the blocks kept back for it.
    const std::uint64_t blocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // A file system that reports no size at all (smbnetfs, some FUSE file
    // systems: 0 blocks in all) says nothing of its room: as much as a
    // file can take, so that only a write that finds it full stops a run.
    bytes = info.f_blocks == 0 ? UINT64_MAX : blocks * unit;
    return kOk;
  }

  IoError changeDirectory(const std::string& name) override {
    if (::chdir(name.c_str()) != 0) return lastError(Direction::kRead);
    return kOk;
  }

  IoError openExisting(OsHandle directory, const std::string& name, OsHandle& handle) override {
    bool writable = false;
    return openRegular(fd(directory), name, O_RDWR, handle, writable);
  }

  IoError openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) override {
    return openRegular(fd(directory), name, O_RDONLY, handle, writable);
  }

  IoError create(OsHandle directory, const std::string& name, OsHandle& handle) override {
    return createNew(fd(directory), name, 0600, handle);
  }

  IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::size_t& got) override {
    const ssize_t n = retry([&] { return ::pread(fd(handle), data, size, static_cast<off_t>(offset)); });
    if (n < 0) return lastError(Direction::kRead);
    got = static_cast<std::size_t>(n);
    return kOk;
  }

  IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                std::size_t& put) override {
    const auto writeOnce = [&] {
      return retry([&] { return ::pwrite(fd(handle), data, size, static_cast<off_t>(offset)); });
    };
    ssize_t n = writeOnce();
    // The disk is only full once the replaced files have given their
    // blocks back.
    if (n < 0 && isDiskFull(errno) && BackgroundReleases::instance().waitForAll()) {
      n = writeOnce();
    }
    if (n < 0) return lastError(Direction::kWrite);
    put = static_cast<std::size_t>(n);
    startWriteback(fd(handle), offset, put);
    return kOk;
  }

  IoError fileState(OsHandle handle, FileState& state) override {
    struct stat info {};
    if (fstat(fd(handle), &info) != 0) return lastError(Direction::kRead);
    state = stateOf(info);
    return kOk;
  }

  IoError fileStateOf(OsHandle directory, const std::string& name, FileState& state) override {
    struct stat info {};
    if (fstatat(fd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return lastError(Direction::kRead);
    state = stateOf(info);
    return kOk;
  }

  IoError createLock(OsHandle directory, const std::string& name, OsHandle& lock) override {
    OsHandle file = kNoHandle;
    if (const IoError error = createNew(fd(directory), name, 0644, file); error != kOk) return error;
    // Runs of this machine see the lock. Another run's look (lockHeld)
    // holds a shared lock for a moment, so a refusal is tried again for
    // about a second. A file system without locks (some FUSE and NFS
    // setups) leaves only the file and its line to go by.
    for (int tries = 0;; ++tries) {
      if (retry([&] { return ::flock(fd(file), LOCK_EX | LOCK_NB); }) == 0 || noLocks(errno)) break;
      if (errno != EWOULDBLOCK || tries == 1000) {
        const IoError error = lastError(Direction::kWrite);
        ::unlinkat(fd(directory), name.c_str(), 0);  // the file just made: nothing is left under the name
        ::close(fd(file));
        return error;
      }
      timespec wait{0, 1'000'000};
      nanosleep(&wait, nullptr);
    }
    lock = file;
    return kOk;
  }

  IoError lockHeld(OsHandle directory, const std::string& name, bool& held) override {
    OsHandle opened = kNoHandle;
    bool writable = false;
    if (const IoError error = openRegular(fd(directory), name, O_RDONLY, opened, writable); error != kOk) return error;
    const int file = fd(opened);
    // A shared lock: it needs read access only (NFS turns flock into a
    // byte-range lock), and two looks don't take each other for a holder.
    IoError error = kOk;
    if (retry([&] { return ::flock(file, LOCK_SH | LOCK_NB); }) == 0) {
      held = false;
    } else if (errno == EWOULDBLOCK) {
      held = true;
    } else if (noLocks(errno)) {
      held = false;
    } else {
      error = lastError(Direction::kRead);
    }
    ::close(file);  // and with it the lock, if this look took it
    return error;
  }

  IoError closeInBackground(OsHandle handle) override {
    // The last handle of a replaced file: freeing its blocks overlaps the
    // rest of the run.
    BackgroundReleases::instance().close(fd(handle));
    return kOk;
  }

  IoError sync(OsHandle handle) override {
    if (retry([&] { return ::fsync(fd(handle)); }) != 0) return lastError(Direction::kWrite);
    return kOk;
  }

  IoError copyAttributes(OsHandle source, OsHandle target, std::string& notKept) override {
    struct stat from {};
    struct stat to {};
    if (fstat(fd(source), &from) != 0 || fstat(fd(target), &to) != 0) return lastError(Direction::kRead);
    // Owner first (a change of owner may clear the set-id bits): owner and
    // group together, else the group alone, which is all a user who owns
    // the file may set. What the file system can't hold at all (FAT through
    // FUSE keeps no owner and no mode) is skipped: the temporary file then
    // has what the data file could have there.
    if (from.st_uid != to.st_uid || from.st_gid != to.st_gid) {
      bool given = fchown(fd(target), from.st_uid, from.st_gid) == 0;
      if (!given && errno == EPERM && from.st_uid == to.st_uid) {
        given = fchown(fd(target), static_cast<uid_t>(-1), from.st_gid) == 0;
      }
      if (!given && !unsupported(errno)) {
        if (errno != EPERM) return lastError(Direction::kWrite);
        notKept = ownership(from);
        return kAccessDenied;
      }
    }
    if (fchmod(fd(target), from.st_mode & 07777) != 0 && !unsupported(errno)) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  IoError copyExtendedAttributes(OsHandle source, OsHandle target, std::string& notKept) override {
    // Not through FUSE: a daemon may not take the question (smbnetfs
    // answers a listing with EIO and loses its share with it), and those
    // that pass attributes on are rare.
    if (onFuse(fd(source))) return kOk;
    std::vector<char> names;
    if (const IoError error = extendedAttributeNames(fd(source), names); error != kOk) return error;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
      const char* name = names.data() + at;
      if (const IoError error = extendedAttribute(fd(source), name, value); error != kOk) return error;
      // The access ACL goes after the mode: it sets the group bits itself.
      if (fsetxattr(fd(target), name, value.data(), value.size(), 0) == 0) continue;
      if (keptAsFarAsAllowed(name) && (errno == EPERM || errno == EACCES || unsupported(errno))) continue;
      if (errno != EPERM && errno != EACCES) return lastError(Direction::kWrite);
      struct stat from {};
      if (fstat(fd(source), &from) != 0) return lastError(Direction::kRead);
      notKept = ownership(from);
      return kAccessDenied;
    }
    return kOk;
  }

  IoError ownerKeepable(OsHandle source, bool& keepable, std::string& notKept) override {
    struct stat from {};
    if (fstat(fd(source), &from) != 0) return lastError(Direction::kRead);
    // Root gives any file away; an owner may give its file any group it is in.
    keepable = geteuid() == 0 || (from.st_uid == geteuid() && inGroup(from.st_gid));
    if (!keepable) notKept = ownership(from);
    return kOk;
  }

  IoError close(OsHandle handle) override {
    // The descriptor is released even when close reports an error; it must
    // not be retried.
    if (::close(fd(handle)) != 0 && errno != EINTR) return lastError(Direction::kWrite);
    return kOk;
  }

  IoError remove(OsHandle directory, const std::string& name) override {
    if (whileBusy([&] { return ::unlinkat(fd(directory), name.c_str(), 0); }) != 0) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  IoError rename(OsHandle directory, const std::string& from, const std::string& to) override {
    const int dir = fd(directory);
    if (whileBusy([&] { return ::renameat(dir, from.c_str(), dir, to.c_str()); }) != 0) {
      return lastError(Direction::kWrite);
    }
    return kOk;
  }

  bool renamesOver() override { return true; }

  IoError link(OsHandle directory, const std::string& existing, const std::string& newName, bool& linked) override {
    const int dir = fd(directory);
    if (retry([&] { return ::linkat(dir, existing.c_str(), dir, newName.c_str(), 0); }) == 0) {
      linked = true;
      return kOk;
    }
    // FAT (EPERM), FUSE file systems without links and some shares
    // (unsupported), a file at its link limit (EMLINK): no second name here.
    if (errno == EPERM || errno == EMLINK || unsupported(errno)) {
      linked = false;
      return kOk;
    }
    return lastError(Direction::kWrite);
  }

  IoError lookUp(OsHandle directory, const std::string& name, bool& exists) override {
    struct stat info {};
    if (fstatat(fd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      exists = true;
      return kOk;
    }
    if (errno != ENOENT && errno != ENOTDIR) return lastError(Direction::kRead);
    exists = false;
    return kOk;
  }

  IoError entryRefusal(OsHandle directory, const std::string& name, IoError& refusal) override {
    const int dir = fd(directory);
    struct statvfs volume {};
    if (retry([&] { return fstatvfs(dir, &volume); }) != 0) return lastError(Direction::kRead);
    refusal = kOk;
    if ((volume.f_flag & ST_RDONLY) != 0) {
      refusal = kWriteProtected;
      return kOk;
    }
    // As the process's effective user: the one a run's calls are checked for.
    if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      if (errno != EACCES && errno != EPERM && errno != EROFS) return lastError(Direction::kRead);
      refusal = errno == EROFS ? kWriteProtected : kAccessDenied;
      return kOk;
    }
    struct stat entry {};
    if (fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return kOk;
      return lastError(Direction::kRead);
    }
    struct stat holder {};
    if (fstat(dir, &holder) != 0) return lastError(Direction::kRead);
    // A sticky directory lets only the file's owner, its own owner and root
    // remove or replace a file.
    const uid_t user = geteuid();
    const bool sticky = (holder.st_mode & S_ISVTX) != 0 && user != 0 && user != entry.st_uid && user != holder.st_uid;
    if (sticky || isMountRoot(dir, name)) refusal = kAccessDenied;
    return kOk;
  }

  std::string hostName() override {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
  }

  std::uint32_t processId() override { return static_cast<std::uint32_t>(getpid()); }

  bool processRuns(std::uint32_t id) override {
    const auto pid = static_cast<pid_t>(id);
    if (pid <= 0 || static_cast<std::uint32_t>(pid) != id) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;  // EPERM: it runs, as another user
  }

  std::int64_t secondsNow() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  std::string processOwner(std::uint32_t id) override {
    // Linux: the owner of the process's own directory in /proc.
    struct stat info {};
    if (stat(("/proc/" + std::to_string(id)).c_str(), &info) != 0) return {};
    return userName(info.st_uid);
  }

  bool processStartedAfter(std::uint32_t id, std::int64_t seconds) override {
    std::int64_t started = 0;
    return startOfProcess(id, started) && started > seconds;
  }

  void pause() override {
    timespec wait{0, 100'000'000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  IoError writeConsole(const char* data, std::size_t size, std::size_t& put) override {
    return writeTo(STDOUT_FILENO, data, size, put);
  }

  IoError writeStandardError(const char* data, std::size_t size, std::size_t& put) override {
    return writeTo(STDERR_FILENO, data, size, put);
  }

  std::string_view lineEnd() override { return "\n"; }

  std::string errorText(IoError error) override {
    return error == lastHostIoError ? std::strerror(lastHostError) : errorMessage(error);
  }

  bool consoleIsUtf8() override { return namesUtf8(nl_langinfo(CODESET)); }

  [[noreturn]] void exitProcess(int status) override { _exit(status); }

  void removeOnInterrupt(const std::vector<DirectoryEntry>& entries) override {
    std::vector<std::string> kept;
    kept.reserve(entries.size());
    for (const DirectoryEntry& entry : entries) kept.push_back(entry.name);
    std::vector<Removal> list;
    for (std::size_t i = 0; i < entries.size(); ++i) list.push_back({fd(entries[i].directory), kept[i].c_str()});
    list.push_back({-1, nullptr});
    removals.store(list.data());
    // The old list goes with `kept` and `list` at the end of the scope; the
    // new one moves into the store without being copied.
    removalStore().names.swap(kept);
    removalStore().list.swap(list);
  }
  bool takesSlashOptions() override { return false; }  // '/' begins an absolute path

  void holdEndingSignals(bool held) override {
    if (held) {
      heldSignals_.emplace();
    } else {
      heldSignals_.reset();
    }
  }

 private:
  std::optional<EndingSignalsBlocked> heldSignals_;  // only ever on the main thread
};

}  // namespace

Platform& hostPlatform() {
  static PosixPlatform platform;
  return platform;
}

void prepareProcess() {
  std::setlocale(LC_CTYPE, "");
  struct sigaction ending {};
  ending.sa_handler = endOnSignal;
  ending.sa_mask = endingSignals();  // one at a time
  for (const int number : kEndingSignals) {
    // A signal the invoker ignores (SIGHUP under nohup) stays ignored;
    // Ctrl-C ends the run with 255 as it always did.
    struct sigaction before {};
    if (number != SIGINT && sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(number, &ending, nullptr);
  }
  // A closed pipe on standard output is a failed console write, and a
  // file-size limit a failed file write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace b1tob2
