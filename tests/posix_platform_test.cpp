// The POSIX platform made to fail for real, each failure with the number
// the tool reports for it and the call's outputs left as they were; and
// every name it is given found in its open directory alone: a directory
// renamed away and its name swapped for a link changes nothing, a link at
// a name is never followed, and nothing but a regular file is ever opened.
// Most cases hold whoever runs them: limits set here, devices that refuse,
// and checks of the platform's own that root can't bypass.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/platform.h"
#include "support/file_descriptor.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"
#include "support/syscall_trace.h"

extern char** environ;

namespace b1tob2 {
namespace {

// Values no call gives back, to see that a failed call left its outputs alone.
constexpr OsHandle kUnsetHandle = 424242;
constexpr std::size_t kUnsetCount = 777;
const FileState kUnsetState{1, 2, 3, 4, 5};

// Which file `path` names itself (a link not followed): its device and
// number, as FileState::sameFile compares them; nothing when there is none.
FileState identityOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  return FileState{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Which file the descriptor `handle` is open on.
FileState identityOf(OsHandle handle) {
  struct stat info {};
  if (fstat(static_cast<int>(handle), &info) != 0) return {};
  return FileState{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A scratch directory open as the platform's directory handle (the POSIX
// platform's handles are descriptors), the host platform, and every
// descriptor a case opened (itself or through the platform), closed when
// the case ends.
class Scene {
 public:
  Scene() { directory_ = open(dir_.path().string(), O_RDONLY | O_DIRECTORY); }
  ~Scene() {
    for (const int fd : descriptors_) ::close(fd);
  }

  Platform& platform = hostPlatform();
  std::uint8_t buffer[16] = {};

  // The scratch directory's handle, as the run holds its working directory.
  OsHandle dir() const { return directory_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes the file `name` with `mode` and gives its path.
  std::string file(const std::string& name, mode_t mode = 0644) const {
    dir_.write(name, test::bytesOf("Beta 1 bytes"));
    std::filesystem::permissions(path(name), static_cast<std::filesystem::perms>(mode));
    return path(name);
  }
  bool exists(const std::string& name) const {
    struct stat info {};
    return lstat(path(name).c_str(), &info) == 0;
  }
  // Opens `path` itself and gives the descriptor as the platform's handle.
  OsHandle open(const std::string& path, int flags) { return keep(::open(path.c_str(), flags | O_CLOEXEC)); }
  // A descriptor number that was open a moment ago and is closed now.
  OsHandle closedHandle() const {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
  }
  // Takes over a handle the platform may have opened; gives it back.
  OsHandle keep(OsHandle handle) {
    if (handle >= 0 && handle != kUnsetHandle) descriptors_.push_back(static_cast<int>(handle));
    return handle;
  }

 private:
  test::ScratchDir dir_;
  std::vector<int> descriptors_;
  OsHandle directory_ = kNoHandle;
};

// A signal ignored for as long as the object lives.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int number) : number_(number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(number_, &ignore, &saved_);
  }
  ~IgnoredSignal() { sigaction(number_, &saved_, nullptr); }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int number_;
  struct sigaction saved_ {};
};

// Lowers a resource limit of this process (its soft limit) until the
// object goes.
class LoweredLimit {
 public:
  LoweredLimit(int resource, rlim_t soft) : resource_(resource) {
    getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    setrlimit(resource_, &lowered);
  }
  ~LoweredLimit() { setrlimit(resource_, &saved_); }
  LoweredLimit(const LoweredLimit&) = delete;
  LoweredLimit& operator=(const LoweredLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
};

// What a failing call gave: its error, and whether its outputs (and the
// files it was refused) are as they were.
struct Outcome {
  IoError error;
  bool untouched;
};

Outcome opened(Scene& scene, IoError error, OsHandle handle, bool filesKept = true) {
  scene.keep(handle);
  return {error, handle == kUnsetHandle && filesKept};
}

Outcome readFrom(Scene& scene, OsHandle handle) {
  std::size_t got = kUnsetCount;
  const IoError error = scene.platform.read(handle, 0, scene.buffer, sizeof scene.buffer, got);
  return {error, got == kUnsetCount};
}

Outcome writeTo(Scene& scene, OsHandle handle, std::uint64_t offset = 0) {
  std::size_t put = kUnsetCount;
  const IoError error = scene.platform.write(handle, offset, scene.buffer, sizeof scene.buffer, put);
  return {error, put == kUnsetCount};
}

// resolveLinks of `name` in `directory`, which must leave its outputs alone.
Outcome resolved(Scene& scene, OsHandle directory, const std::string& name) {
  OsHandle target = kUnsetHandle;
  std::string targetName = "unset";
  std::string path = "unset";
  std::string refusal;
  const IoError error = scene.platform.resolveLinks(directory, name, target, targetName, path, refusal);
  return opened(scene, error, target, targetName == "unset" && path == "unset" && refusal.empty());
}

struct FailureCase {
  const char* name;
  IoError expected;
  Outcome (*run)(Scene&);
  const char* skipAsRoot = nullptr;  // why root can't see the failure, if it can't
};

// Shown by name in test names and failure messages.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

const FailureCase kFailureCases[] = {
    // A failed read is an error, never the end of the file.
    {"ReadOfDirectory", kAccessDenied, [](Scene& s) { return readFrom(s, s.dir()); }},
    {"ReadOfClosedHandle", kInvalidHandle, [](Scene& s) { return readFrom(s, s.closedHandle()); }},
    {"WriteOfClosedHandle", kInvalidHandle, [](Scene& s) { return writeTo(s, s.closedHandle()); }},
    {"WriteOfReadOnlyHandle", kInvalidHandle, [](Scene& s) { return writeTo(s, s.open(s.file("data"), O_RDONLY)); }},
    {"WriteToFullDevice", kShortWrite, [](Scene& s) { return writeTo(s, s.open("/dev/full", O_WRONLY)); }},
    {"WriteBeyondFileSizeLimit", kShortWrite,
     [](Scene& s) {
       const OsHandle handle = s.open(s.file("data"), O_RDWR);
       const LoweredLimit limit(RLIMIT_FSIZE, 4096);
       const IgnoredSignal ignored(SIGXFSZ);  // as a run has it: the write fails with EFBIG
       return writeTo(s, handle, 4096);
     }},
    {"SyncOfClosedHandle", kInvalidHandle,
     [](Scene& s) {
       return Outcome{s.platform.sync(s.closedHandle()), true};
     }},
    {"CloseOfClosedHandle", kInvalidHandle,
     [](Scene& s) {
       return Outcome{s.platform.close(s.closedHandle()), true};
     }},
    {"FileStateOfClosedHandle", kInvalidHandle,
     [](Scene& s) {
       FileState state = kUnsetState;
       const IoError error = s.platform.fileState(s.closedHandle(), state);
       return Outcome{error, state == kUnsetState};
     }},
    {"CopyAttributesFromClosedHandle", kInvalidHandle,
     [](Scene& s) {
       const OsHandle target = s.open(s.file("target", 0600), O_RDWR);
       std::string notKept;
       const IoError error = s.platform.copyAttributes(s.closedHandle(), target, notKept);
       struct stat info {};
       return Outcome{error, stat(s.path("target").c_str(), &info) == 0 && (info.st_mode & 07777) == 0600};
     }},

    // Existing files that are not data files to write.
    {"OpenExistingWithoutWriteBits", kAccessDenied,
     [](Scene& s) {
       s.file("data", 0444);
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.dir(), "data", handle), handle);
     }},
    {"OpenExistingFifo", kAccessDenied,
     [](Scene& s) {
       mkfifo(s.path("fifo").c_str(), 0644);
       OsHandle handle = kUnsetHandle;  // the open must not wait for a writer
       return opened(s, s.platform.openExisting(s.dir(), "fifo", handle), handle);
     }},
    {"OpenExistingDirectory", kAccessDenied,
     [](Scene& s) {
       std::filesystem::create_directory(s.path("dir"));
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.dir(), "dir", handle), handle);
     }},
    {"OpenExistingLinkLoop", kAccessDenied,
     [](Scene& s) {
       // A link at the name is refused as it stands, never followed.
       symlink("loop", s.path("loop").c_str());
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.dir(), "loop", handle), handle);
     }},
    {"OpenExistingBelowFile", kPathNotFound,
     [](Scene& s) {
       // A name under a file: the file's own handle as the directory.
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.open(s.file("data"), O_RDONLY), "name", handle), handle);
     }},
    {"CreateLockOverExistingFile", kAccessDenied,
     [](Scene& s) {
       s.file("data");
       OsHandle lock = kUnsetHandle;
       return opened(s, s.platform.createLock(s.dir(), "data", lock), lock);
     }},
    {"LookUpOfDanglingLink", kOk,
     [](Scene& s) {
       // A link is an entry, whatever it leads to.
       symlink("target", s.path("link").c_str());
       bool exists = false;
       const IoError error = s.platform.lookUp(s.dir(), "link", exists);
       return Outcome{error, exists};
     }},
    {"LookUpBelowFile", kOk,
     [](Scene& s) {
       // A name below a file is no entry, not a failure of the look-up.
       bool exists = true;
       const IoError error = s.platform.lookUp(s.open(s.file("data"), O_RDONLY), "name", exists);
       return Outcome{error, !exists};
     }},

    // Creation: never over anything, never through a link.
    {"CreateOverExistingFile", kAccessDenied,
     [](Scene& s) {
       s.file("data");
       OsHandle handle = kUnsetHandle;
       const IoError error = s.platform.create(s.dir(), "data", handle);
       return opened(s, error, handle, std::filesystem::file_size(s.path("data")) == 12);
     }},
    {"CreateOverDanglingLink", kAccessDenied,
     [](Scene& s) {
       symlink("target", s.path("link").c_str());
       OsHandle handle = kUnsetHandle;
       const IoError error = s.platform.create(s.dir(), "link", handle);
       return opened(s, error, handle, !s.exists("target") && std::filesystem::is_symlink(s.path("link")));
     }},
    {"CreateWithNoDescriptorLeft", kTooManyOpenFiles,
     [](Scene& s) {
       const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
       ::close(lowestFree);
       // A first call while descriptors are left: a sanitizer checks the
       // object's type once and may need a descriptor to do it.
       (void)s.platform.consoleIsUtf8();
       OsHandle handle = kUnsetHandle;
       IoError error = kOk;
       {
         const LoweredLimit limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowestFree));
         error = s.platform.create(s.dir(), "new", handle);
       }
       return opened(s, error, handle, !s.exists("new"));
     }},
    {"CreateInReadOnlyDirectory", kAccessDenied,
     [](Scene& s) {
       std::filesystem::create_directory(s.path("dir"));
       std::filesystem::permissions(s.path("dir"),
                                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       OsHandle handle = kUnsetHandle;
       const OsHandle dir = s.open(s.path("dir"), O_RDONLY | O_DIRECTORY);
       return opened(s, s.platform.create(dir, "new", handle), handle, !s.exists("dir/new"));
     },
     "root may write into any directory"},

    // Names.
    {"RemoveOfMissingName", kFileNotFound,
     [](Scene& s) {
       return Outcome{s.platform.remove(s.dir(), "missing"), true};
     }},
    {"RenameOfMissingFile", kFileNotFound,
     [](Scene& s) {
       s.file("data");
       const IoError error = s.platform.rename(s.dir(), "missing", "data");
       return Outcome{error, std::filesystem::file_size(s.path("data")) == 12};
     }},
    {"RenameOntoNonEmptyDirectory", kAccessDenied,
     [](Scene& s) {
       std::filesystem::create_directory(s.path("dir"));
       s.file("dir/entry");
       s.file("data");
       const IoError error = s.platform.rename(s.dir(), "data", "dir");
       return Outcome{error, s.exists("data") && s.exists("dir/entry")};
     }},
    {"ResolveDanglingLink", kFileNotFound,
     [](Scene& s) {
       symlink("target", s.path("link").c_str());
       return resolved(s, s.dir(), "link");
     }},
    {"ResolveLinkLoop", kPathNotFound,
     [](Scene& s) {
       symlink("loop", s.path("loop").c_str());  // ELOOP, after the kernel's limit of hops
       return resolved(s, s.dir(), "loop");
     }},
    {"ResolveThroughFile", kPathNotFound,
     [](Scene& s) {
       // A link through a file as if it were a directory (ENOTDIR).
       s.file("data");
       symlink("data/name", s.path("link").c_str());
       return resolved(s, s.dir(), "link");
     }},
};

class PosixPlatformFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PosixPlatformFailure, ReportsItsNumberAndLeavesOutputsAlone) {
  const FailureCase& failure = GetParam();
  if (failure.skipAsRoot != nullptr && geteuid() == 0) GTEST_SKIP() << failure.skipAsRoot;
  Scene scene;
  const Outcome outcome = failure.run(scene);
  EXPECT_EQ(outcome.error, failure.expected);
  EXPECT_TRUE(outcome.untouched) << "the failed call changed its outputs or the files";
}

INSTANTIATE_TEST_SUITE_P(Cases, PosixPlatformFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& param) { return std::string(param.param.name); });

// One call that finds names in (or works on) a directory handle, given the
// handle `directory`; the scene's directory holds "data" and "link" (to
// "data"). Whether its outputs and the files are as they were.
struct DirectoryCall {
  const char* name;
  Outcome (*run)(Scene&, OsHandle directory);
};

void PrintTo(const DirectoryCall& call, std::ostream* out) { *out << call.name; }

const DirectoryCall kDirectoryCalls[] = {
    {"OpenExisting",
     [](Scene& s, OsHandle directory) {
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(directory, "data", handle), handle);
     }},
    {"OpenForReading",
     [](Scene& s, OsHandle directory) {
       OsHandle handle = kUnsetHandle;
       bool writable = true;
       const IoError error = s.platform.openForReading(directory, "data", handle, writable);
       return opened(s, error, handle, writable);
     }},
    {"Create",
     [](Scene& s, OsHandle directory) {
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.create(directory, "new", handle), handle, !s.exists("new"));
     }},
    {"CreateLock",
     [](Scene& s, OsHandle directory) {
       OsHandle lock = kUnsetHandle;
       return opened(s, s.platform.createLock(directory, "lock", lock), lock, !s.exists("lock"));
     }},
    {"LockHeld",
     [](Scene& s, OsHandle directory) {
       bool held = true;
       return Outcome{s.platform.lockHeld(directory, "data", held), held};
     }},
    {"FileStateOf",
     [](Scene& s, OsHandle directory) {
       FileState state = kUnsetState;
       return Outcome{s.platform.fileStateOf(directory, "data", state), state == kUnsetState};
     }},
    {"LookUp",
     [](Scene& s, OsHandle directory) {
       bool exists = false;
       return Outcome{s.platform.lookUp(directory, "data", exists), !exists};
     }},
    {"Remove",
     [](Scene& s, OsHandle directory) {
       return Outcome{s.platform.remove(directory, "data"), s.exists("data")};
     }},
    {"Rename",
     [](Scene& s, OsHandle directory) {
       const IoError error = s.platform.rename(directory, "data", "renamed");
       return Outcome{error, s.exists("data") && !s.exists("renamed")};
     }},
    {"Link",
     [](Scene& s, OsHandle directory) {
       bool linked = false;  // set false by the call itself before it tries
       const IoError error = s.platform.link(directory, "data", "second", linked);
       return Outcome{error, !linked && !s.exists("second")};
     }},
    {"EntryRefusal",
     [](Scene& s, OsHandle directory) {
       IoError refusal = kShortWrite;  // never a refusal of a name
       return Outcome{s.platform.entryRefusal(directory, "data", refusal), refusal == kShortWrite};
     }},
    {"ResolveLinks", [](Scene& s, OsHandle directory) { return resolved(s, directory, "link"); }},
    {"ListDirectory",
     [](Scene& s, OsHandle directory) {
       std::vector<std::string> names{"unset"};
       return Outcome{s.platform.listDirectory(directory, names), names == std::vector<std::string>{"unset"}};
     }},
    {"SyncDirectory",
     [](Scene& s, OsHandle directory) {
       return Outcome{s.platform.syncDirectory(directory), true};
     }},
    {"IsLocalFileSystem",
     [](Scene& s, OsHandle directory) {
       bool local = false;
       return Outcome{s.platform.isLocalFileSystem(directory, local), !local};
     }},
    {"FreeSpace",
     [](Scene& s, OsHandle directory) {
       std::uint64_t bytes = kUnsetCount;
       std::uint64_t unit = kUnsetCount;
       const IoError error = s.platform.freeSpace(directory, bytes, unit);
       return Outcome{error, bytes == kUnsetCount && unit == kUnsetCount};
     }},
};

class PosixPlatformDirectoryHandle : public ::testing::TestWithParam<DirectoryCall> {};

// Each call goes through its directory handle and nothing else: a closed
// one is an invalid handle, never the working directory instead, though
// that holds every name the call is given.
TEST_P(PosixPlatformDirectoryHandle, ClosedOneIsAnInvalidHandleNotTheWorkingDirectory) {
  Scene scene;
  scene.file("data");
  ASSERT_EQ(symlink("data", scene.path("link").c_str()), 0);
  const test::WorkingDirectory here(scene.path("."));
  const Outcome outcome = GetParam().run(scene, scene.closedHandle());
  EXPECT_EQ(outcome.error, kInvalidHandle);
  EXPECT_TRUE(outcome.untouched) << "the failed call changed its outputs or the files";
}

INSTANTIATE_TEST_SUITE_P(Calls, PosixPlatformDirectoryHandle, ::testing::ValuesIn(kDirectoryCalls),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- A directory handle and a swapped name ----------------------------------------

// Makes the directory `path` one this process can't change until the
// object goes: root through a read-only bind mount of it on itself, any
// other user by taking its write bits. Empty reason() when that worked.
class UnchangeableDirectory {
 public:
  explicit UnchangeableDirectory(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      if (chmod(path_.c_str(), 0555) != 0) reason_ = std::strerror(errno);
      return;
    }
    mounted_ = mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_ || mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      reason_ = std::string("a read-only bind mount was refused: ") + std::strerror(errno);
    }
  }
  ~UnchangeableDirectory() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (geteuid() != 0) chmod(path_.c_str(), 0755);
  }
  UnchangeableDirectory(const UnchangeableDirectory&) = delete;
  UnchangeableDirectory& operator=(const UnchangeableDirectory&) = delete;

  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

// The run's working directory opened as the run opens it ("home"), then
// renamed away ("moved") and its old name given to a link to another
// directory ("other": the same names, other files, and one this process
// can't change), which is then made the working directory: a call that
// found a name again by a path, or in the working directory, lands in
// "other". "held" in "moved" is locked meanwhile, as another run holds its
// lock file.
class SwappedDirectory {
 public:
  SwappedDirectory() {
    for (const char* dir : {"home", "other"}) {
      std::filesystem::create_directory(root_ / dir);
      for (const char* name : {"data", "gone", "from", "held"}) {
        root_.write(std::string(dir) + "/" + name, test::bytesOf(dir));
      }
    }
    root_.write("home/onlyOpened", {});
    root_.write("other/onlyOther", {});
    {
      const test::WorkingDirectory home(root_ / "home");
      opening_ = platform.openWorkingDirectory(handle_);
    }
    std::filesystem::rename(root_ / "home", root_ / "moved");
    std::filesystem::create_directory_symlink("other", root_ / "home");
    unchangeable_.emplace(path("other"));
    here_.emplace(root_ / "home");
    lock_ = test::FileDescriptor(::open(path("moved/held").c_str(), O_RDONLY | O_CLOEXEC));
    flock(lock_.get(), LOCK_EX);
  }
  ~SwappedDirectory() {
    if (handle_ != kNoHandle) (void)platform.closeDirectory(handle_);
  }
  SwappedDirectory(const SwappedDirectory&) = delete;
  SwappedDirectory& operator=(const SwappedDirectory&) = delete;

  Platform& platform = hostPlatform();

  // Why the scene can't be made here; empty when it was.
  std::string unavailable() const {
    if (opening_ != kOk) return "openWorkingDirectory failed with " + std::to_string(static_cast<int>(opening_));
    return unchangeable_->reason();
  }
  // The handle openWorkingDirectory gave while "moved" was "home".
  OsHandle handle() const { return handle_; }
  std::string path(const std::string& name) const { return std::filesystem::canonical(root_.path()) / name; }
  bool exists(const std::string& name) const {
    struct stat info {};
    return lstat(path(name).c_str(), &info) == 0;
  }

 private:
  test::ScratchDir root_;
  IoError opening_ = kOk;
  OsHandle handle_ = kNoHandle;
  std::optional<UnchangeableDirectory> unchangeable_;
  std::optional<test::WorkingDirectory> here_;
  test::FileDescriptor lock_;
};

// What one call through the swapped directory's handle gave.
struct Seen {
  IoError error = kShortWrite;  // no call here gives it
  FileState state;
  bool flag = false;
  std::vector<std::string> names;
  IoError refusal = kShortWrite;
};

// One call through the handle (platform calls alone, so that a trace of it
// shows nothing else), and what tells that it worked in "moved": nullptr
// where nothing but a trace tells where it worked.
struct SwapStep {
  const char* call;
  void (*run)(SwappedDirectory&, Seen&);
  bool (*landed)(const SwappedDirectory&, const Seen&);
};

// The state of the file `handle`, which is then closed.
FileState stateThenClose(Platform& platform, OsHandle handle) {
  FileState state;
  (void)platform.fileState(handle, state);
  (void)platform.close(handle);
  return state;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const SwapStep kSwapSteps[] = {
    {"fileStateOf",
     [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.fileStateOf(s.handle(), "data", seen.state); },
     [](const SwappedDirectory& s, const Seen& seen) { return seen.state.sameFile(identityOf(s.path("moved/data"))); }},
    {"lookUp",
     [](SwappedDirectory& s, Seen& seen) {
       bool opened = false;
       bool other = true;
       seen.error = s.platform.lookUp(s.handle(), "onlyOpened", opened);
       if (seen.error == kOk) seen.error = s.platform.lookUp(s.handle(), "onlyOther", other);
       seen.flag = opened && !other;
     },
     [](const SwappedDirectory&, const Seen& seen) { return seen.flag; }},
    {"listDirectory",
     [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.listDirectory(s.handle(), seen.names); },
     [](const SwappedDirectory&, const Seen& seen) {
       return contains(seen.names, "onlyOpened") && !contains(seen.names, "onlyOther");
     }},
    {"openExisting",
     [](SwappedDirectory& s, Seen& seen) {
       OsHandle file = kNoHandle;
       seen.error = s.platform.openExisting(s.handle(), "data", file);
       if (seen.error == kOk) seen.state = stateThenClose(s.platform, file);
     },
     [](const SwappedDirectory& s, const Seen& seen) { return seen.state.sameFile(identityOf(s.path("moved/data"))); }},
    {"openForReading",
     [](SwappedDirectory& s, Seen& seen) {
       OsHandle file = kNoHandle;
       seen.error = s.platform.openForReading(s.handle(), "data", file, seen.flag);
       if (seen.error == kOk) seen.state = stateThenClose(s.platform, file);
     },
     [](const SwappedDirectory& s, const Seen& seen) { return seen.state.sameFile(identityOf(s.path("moved/data"))); }},
    {"create",
     [](SwappedDirectory& s, Seen& seen) {
       OsHandle file = kNoHandle;
       seen.error = s.platform.create(s.handle(), "new", file);
       if (seen.error == kOk) seen.state = stateThenClose(s.platform, file);
     },
     [](const SwappedDirectory& s, const Seen& seen) { return seen.state.sameFile(identityOf(s.path("moved/new"))); }},
    {"createLock",
     [](SwappedDirectory& s, Seen& seen) {
       OsHandle lock = kNoHandle;
       seen.error = s.platform.createLock(s.handle(), "lock", lock);
       if (seen.error == kOk) seen.state = stateThenClose(s.platform, lock);
     },
     [](const SwappedDirectory& s, const Seen& seen) { return seen.state.sameFile(identityOf(s.path("moved/lock"))); }},
    {"lockHeld",
     [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.lockHeld(s.handle(), "held", seen.flag); },
     [](const SwappedDirectory&, const Seen& seen) { return seen.flag; }},
    {"remove", [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.remove(s.handle(), "gone"); },
     [](const SwappedDirectory& s, const Seen&) { return !s.exists("moved/gone") && s.exists("other/gone"); }},
    {"rename", [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.rename(s.handle(), "from", "to"); },
     [](const SwappedDirectory& s, const Seen&) {
       return !s.exists("moved/from") && s.exists("moved/to") && s.exists("other/from");
     }},
    {"link",
     [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.link(s.handle(), "data", "second", seen.flag); },
     [](const SwappedDirectory& s, const Seen& seen) {
       return seen.flag && identityOf(s.path("moved/second")).sameFile(identityOf(s.path("moved/data")));
     }},
    {"entryRefusal",
     [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.entryRefusal(s.handle(), "data", seen.refusal); },
     [](const SwappedDirectory&, const Seen& seen) { return seen.refusal == kOk; }},  // "other" refuses changes
    {"syncDirectory", [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.syncDirectory(s.handle()); },
     nullptr},
    {"isLocalFileSystem",
     [](SwappedDirectory& s, Seen& seen) { seen.error = s.platform.isLocalFileSystem(s.handle(), seen.flag); },
     nullptr},
    {"freeSpace",
     [](SwappedDirectory& s, Seen& seen) {
       std::uint64_t bytes = 0;
       std::uint64_t unit = 0;
       seen.error = s.platform.freeSpace(s.handle(), bytes, unit);
     },
     nullptr},
};

// Makes every step's call, in order; what each saw.
std::vector<Seen> runSwapSteps(SwappedDirectory& scene) {
  std::vector<Seen> seen(std::size(kSwapSteps));
  for (std::size_t i = 0; i < std::size(kSwapSteps); ++i) kSwapSteps[i].run(scene, seen[i]);
  return seen;
}

TEST(PosixPlatformHandles, KeepTheirDirectoryWhenItsNameIsSwappedForALink) {
  SwappedDirectory scene;
  if (const std::string why = scene.unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Seen> seen = runSwapSteps(scene);
  for (std::size_t i = 0; i < std::size(kSwapSteps); ++i) {
    SCOPED_TRACE(kSwapSteps[i].call);
    EXPECT_EQ(seen[i].error, kOk);
    if (kSwapSteps[i].landed != nullptr) {
      EXPECT_TRUE(kSwapSteps[i].landed(scene, seen[i])) << "it worked on another directory than the opened one";
    }
  }
}

// ---- What this thread asks of the kernel ------------------------------------------

// strace attached to the calling thread for as long as the object lives,
// writing every call on a name or a descriptor to a file of its own; what
// the thread did between begin() and end() is read once strace let go.
class ThreadTrace {
 public:
  ThreadTrace() {
    const std::string thread = std::to_string(gettid());
    const std::string output = (work_ / "trace").string();
    const std::string log = (work_ / "strace.log").string();
    const char* argv[] = {"strace", "-qq",          "-y", "-e",           "trace=%file,%desc",
                          "-o",     output.c_str(), "-p", thread.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawnp(&strace_, "strace", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      strace_ = -1;
      unavailable_ = "strace is not installed";
      return;
    }
    // Attached once the kernel names a tracer, tracing once a call of this
    // thread shows in the output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown("attached")) {
      int status = 0;
      if (waitpid(strace_, &status, WNOHANG) == strace_) {
        strace_ = -1;
        unavailable_ = "strace can't trace this process: " + contentOf(log);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        unavailable_ = "strace didn't attach within 10 s";
        return;
      }
      if (tracer() != 0) mark("attached");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~ThreadTrace() { detach(); }
  ThreadTrace(const ThreadTrace&) = delete;
  ThreadTrace& operator=(const ThreadTrace&) = delete;

  // Why nothing is traced; empty when strace is attached.
  const std::string& unavailable() const { return unavailable_; }
  // Marks where the calls end() gives begin.
  void begin() { mark("begin"); }
  // Detaches strace and gives the calls since begin().
  std::vector<test::SystemCall> end() {
    mark("end");
    detach();
    const test::SyscallTrace trace = test::parseSyscallTrace(contentOf(work_ / "trace"));
    std::vector<test::SystemCall> between;
    bool within = false;
    for (const test::SystemCall& call : trace.calls) {
      if (names(call, "end")) break;
      if (within) between.push_back(call);
      within = within || names(call, "begin");
    }
    return between;
  }

 private:
  static std::string markPath(const std::string& mark) { return "/b1tob2-trace-mark-" + mark; }
  // A call strace shows with `mark` as its name: a look-up of a file no one has.
  static void mark(const std::string& mark) { (void)faccessat(AT_FDCWD, markPath(mark).c_str(), F_OK, 0); }
  static bool names(const test::SystemCall& call, const std::string& mark) {
    return std::any_of(call.arguments.begin(), call.arguments.end(),
                       [&](const std::string& argument) { return test::unquoted(argument) == markPath(mark); });
  }
  // Whether the output so far shows `mark`, read by one read: each read
  // strace sees adds a line to it.
  bool shown(const std::string& mark) const {
    const test::FileDescriptor file(::open((work_ / "trace").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || fstat(file.get(), &info) != 0) return false;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const ssize_t got = ::read(file.get(), text.data(), text.size());
    return got > 0 && text.find(markPath(mark)) != std::string::npos;
  }
  // The process tracing this thread, 0 when none.
  static int tracer() {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10);
    }
    return 0;
  }
  static std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void detach() {
    if (strace_ <= 0) return;
    kill(strace_, SIGINT);  // strace lets go of the thread and ends
    int status = 0;
    waitpid(strace_, &status, 0);
    strace_ = -1;
  }

  test::ScratchDir work_;
  pid_t strace_ = -1;
  std::string unavailable_;
};

// Whether `text` (an argument or a path as strace shows it) names `path`
// or anything under it.
bool mentions(const std::string& text, const std::string& path) {
  for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
    const std::size_t after = at + path.size();
    if (after == text.size() || text[after] == '/' || text[after] == '>' || text[after] == '"') return true;
  }
  return false;
}

// Whether the traced call looks a name up from the working directory: a
// relative name after AT_FDCWD, or in a call that takes no descriptor at
// all (unlink, rename, statfs).
bool fromWorkingDirectory(const test::SystemCall& call) {
  const auto& arguments = call.arguments;
  const auto relative = [](const std::string& argument) {
    const std::string name = test::unquoted(argument);
    return argument.starts_with('"') && !name.empty() && !name.starts_with('/');
  };
  const bool takesDescriptor = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return !argument.empty() && std::isdigit(static_cast<unsigned char>(argument.front())) &&
           argument.find('<') != std::string::npos;
  });
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!relative(arguments[i])) continue;
    if (!takesDescriptor || (i > 0 && arguments[i - 1].starts_with("AT_FDCWD"))) return true;
  }
  return false;
}

// The traced calls that name `path` or anything under it (a descriptor
// open there, a path, what an open returned), or that look a name up from
// the working directory, one a line.
std::string callsReaching(const std::vector<test::SystemCall>& calls, const std::string& path) {
  std::string found;
  for (const test::SystemCall& call : calls) {
    bool reached = mentions(call.returnedPath, path) || fromWorkingDirectory(call);
    for (const std::string& argument : call.arguments) {
      // The working directory strace shows for AT_FDCWD: what it leads to
      // is the relative name's, an absolute one (/proc/self/fd/N) ignores it.
      if (!argument.starts_with("AT_FDCWD")) reached = reached || mentions(argument, path);
    }
    if (!reached) continue;
    found += call.name + "(";
    for (const std::string& argument : call.arguments) found += argument + ", ";
    found += ")\n";
  }
  return found;
}

// No call of the steps, not one of the kernel's look-ups either, reaches
// the swapped-in directory or the link now under the old name: the very
// calls whose effects can't tell (syncDirectory, isLocalFileSystem,
// freeSpace) included.
TEST(PosixPlatformHandles, ReachNothingUnderTheSwappedName) {
  SwappedDirectory scene;
  if (const std::string why = scene.unavailable(); !why.empty()) GTEST_SKIP() << why;
  ThreadTrace trace;
  if (!trace.unavailable().empty()) GTEST_SKIP() << trace.unavailable();
  trace.begin();
  runSwapSteps(scene);
  const std::vector<test::SystemCall> calls = trace.end();
  ASSERT_NE(callsReaching(calls, scene.path("moved")), "") << "the trace shows no call in the opened directory";
  EXPECT_EQ(callsReaching(calls, scene.path("other")), "") << "the working directory is \"other\" too";
  EXPECT_EQ(callsReaching(calls, scene.path("home")), "");
}

// ---- Names that are no regular file -------------------------------------------------

// Watches the FIFO `path` for a reader: a call that opens it to read waits
// for a writer, which the watch then is, so the call returns. Nothing but
// such an open makes a reader of it.
class FifoWatch {
 public:
  explicit FifoWatch(std::string path) : path_(std::move(path)), thread_([this] { watch(); }) {}
  ~FifoWatch() { stop(); }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  // Ends the watch; whether anything had the FIFO open to read it.
  bool stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
    return read_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopped_; })) {
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO: no reader
      if (writer >= 0) {
        read_ = true;
        ::close(writer);
      }
    }
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  bool read_ = false;
  std::thread thread_;
};

// A character device number no driver has: opening such a node fails
// (ENXIO), so a call that opened one before looking reports that instead
// of a refusal. 0 when the local range is taken whole.
unsigned unusedCharacterMajor() {
  std::ifstream devices("/proc/devices");
  std::set<unsigned> taken;
  for (std::string line; std::getline(devices, line) && line != "Block devices:";) {
    taken.insert(static_cast<unsigned>(std::atoi(line.c_str())));
  }
  for (unsigned major = 240; major <= 254; ++major) {
    if (taken.count(major) == 0) return major;
  }
  return 0;
}

// An entry at a name that is no regular file to open, and what a link
// there leads to.
struct NotAFile {
  const char* name;
  const char* target;  // nullptr: no link
};

const NotAFile kNotFiles[] = {
    {"fifo", nullptr},          {"device", nullptr},        {"socket", nullptr},
    {"dir", nullptr},           {"linkToFile", "data"},     {"linkToFifo", "fifo"},
    {"linkToDevice", "device"}, {"linkToDirectory", "dir"}, {"linkToNothing", "missing"},
};

// Lays out the entries of kNotFiles, the device and its link only where
// this process may make a device node; whether it could.
bool plantNotFiles(Scene& scene) {
  scene.file("data");
  mkfifo(scene.path("fifo").c_str(), 0644);
  std::filesystem::create_directory(scene.path("dir"));
  const test::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, scene.path("socket").c_str(), sizeof address.sun_path - 1);
  bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const unsigned major = unusedCharacterMajor();
  const bool device = geteuid() == 0 && major != 0 &&
                      mknod(scene.path("device").c_str(), S_IFCHR | 0644, makedev(major, 0)) == 0;
  for (const NotAFile& entry : kNotFiles) {
    if (entry.target != nullptr) symlink(entry.target, scene.path(entry.name).c_str());
  }
  return device;
}

bool needsDevice(const NotAFile& entry) {
  return std::strcmp(entry.name, "device") == 0 || std::strcmp(entry.name, "linkToDevice") == 0;
}

// One of the calls that open an existing file by its name; whether its
// outputs are as they were.
struct OpeningCall {
  const char* name;
  IoError (*run)(Scene&, const std::string& name, bool& untouched);
};

const OpeningCall kOpeningCalls[] = {
    {"openExisting",
     [](Scene& s, const std::string& name, bool& untouched) {
       OsHandle handle = kUnsetHandle;
       const IoError error = s.platform.openExisting(s.dir(), name, handle);
       untouched = s.keep(handle) == kUnsetHandle;
       return error;
     }},
    {"openForReading",
     [](Scene& s, const std::string& name, bool& untouched) {
       OsHandle handle = kUnsetHandle;
       bool writable = true;
       const IoError error = s.platform.openForReading(s.dir(), name, handle, writable);
       untouched = s.keep(handle) == kUnsetHandle && writable;
       return error;
     }},
    {"lockHeld",
     [](Scene& s, const std::string& name, bool& untouched) {
       bool held = true;
       const IoError error = s.platform.lockHeld(s.dir(), name, held);
       untouched = held;
       return error;
     }},
};

// Makes each call of kOpeningCalls on each entry of kNotFiles that `chosen`
// picks, with `each(entry, call, error, untouched, fifoRead)` told what it
// gave.
template <typename Chosen, typename Each>
void openEachNotAFile(Scene& scene, Chosen chosen, Each each) {
  for (const NotAFile& entry : kNotFiles) {
    if (!chosen(entry)) continue;
    for (const OpeningCall& call : kOpeningCalls) {
      FifoWatch watch(scene.path("fifo"));
      bool untouched = false;
      const IoError error = call.run(scene, entry.name, untouched);
      each(entry, call, error, untouched, watch.stop());
    }
  }
}

void expectRefusedUnopened(const NotAFile& entry, const OpeningCall& call, IoError error, bool untouched,
                           bool fifoRead) {
  SCOPED_TRACE(std::string(call.name) + " of " + entry.name);
  EXPECT_EQ(error, kAccessDenied);
  EXPECT_TRUE(untouched) << "the refused call changed its outputs";
  EXPECT_FALSE(fifoRead) << "the FIFO was opened to be read";
}

// A link at the name is refused as it stands, whatever it leads to; a
// FIFO, a socket or a directory is refused before any open of it: a FIFO
// opened to read would wait for a writer, an open of a socket would fail
// with another error (ENXIO).
TEST(PosixPlatformEntries, RefusesWhatIsNoRegularFileBeforeOpeningIt) {
  Scene scene;
  plantNotFiles(scene);
  openEachNotAFile(
      scene, [](const NotAFile& entry) { return !needsDevice(entry); }, expectRefusedUnopened);
}

// So is a device node, or a link to one: an open of a device without a
// driver would fail with another error (ENXIO).
TEST(PosixPlatformEntries, RefusesADeviceBeforeOpeningIt) {
  Scene scene;
  if (!plantNotFiles(scene)) GTEST_SKIP() << "only root makes a device node";
  openEachNotAFile(scene, needsDevice, expectRefusedUnopened);
}

// The same calls under strace: nothing at those names is opened but as a
// path only, and no link there is followed, not even to a path-only open.
TEST(PosixPlatformEntries, OpensThemAsPathsOnlyAndFollowsNoLink) {
  Scene scene;
  const bool withDevice = plantNotFiles(scene);
  const auto planted = [withDevice](const NotAFile& entry) { return withDevice || !needsDevice(entry); };
  ThreadTrace trace;
  if (!trace.unavailable().empty()) GTEST_SKIP() << trace.unavailable();
  trace.begin();
  openEachNotAFile(scene, planted, [](const NotAFile&, const OpeningCall&, IoError, bool, bool) {});
  const std::vector<test::SystemCall> calls = trace.end();
  const std::string dir = std::filesystem::canonical(scene.path(".")).string();
  std::set<std::string> notFiles;  // what no open but a path-only one may reach
  for (const char* name : {"fifo", "device", "socket", "dir"}) notFiles.insert(dir + "/" + name);
  std::size_t looks = 0;
  for (const test::SystemCall& call : calls) {
    if (call.name != "openat" || call.arguments.size() < 3) continue;
    const std::string name = test::unquoted(call.arguments[1]);
    const std::string reached = call.succeeded() ? call.returnedPath : dir + "/" + name;
    const bool pathOnly = call.arguments[2].find("O_PATH") != std::string::npos;
    SCOPED_TRACE("openat of " + name + " with " + call.arguments[2] + ", reaching " + reached);
    EXPECT_TRUE(pathOnly || notFiles.count(reached) == 0) << "opened what is no regular file";
    for (const NotAFile& entry : kNotFiles) {
      if (entry.target == nullptr || name != entry.name) continue;
      ++looks;
      EXPECT_TRUE(call.succeeded() && reached == dir + "/" + name) << "followed the link";
    }
  }
  const auto links = std::count_if(std::begin(kNotFiles), std::end(kNotFiles),
                                   [&](const NotAFile& entry) { return entry.target != nullptr && planted(entry); });
  EXPECT_EQ(looks, static_cast<std::size_t>(links) * std::size(kOpeningCalls)) << "one look at each link per call";
}

// ---- Links followed hop by hop -----------------------------------------------------

// Where resolveLinks leads from the scratch directory: the directory of the
// file (from the scratch directory; empty: the name is no link, and no
// handle comes back), its name there, its path as texts show it, and
// whether that file opens as a data file.
struct Resolution {
  std::string name;
  std::string directory;
  std::string targetName;
  std::string path;
  bool opens;
};

// No link: the name as it is. A chain: a new handle of the last link's
// directory, the path as the links spell it. Through a link to a
// directory, to a directory by its absolute path, to "..", to a path that
// ends in '/': a directory, which the open then refuses.
TEST(PosixPlatformLinks, LeadHopByHopToTheDirectoryOfTheLastFile) {
  Scene scene;
  scene.file("data");
  std::filesystem::create_directory(scene.path("sub"));
  std::filesystem::create_directory(scene.path("deep"));
  scene.file("deep/file");
  const std::string absolute = std::filesystem::canonical(scene.path("deep")).string() + "/file";
  const auto plant = [&](const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), scene.path(link).c_str()), 0) << link;
  };
  plant("sub/second", "first");
  plant("../deep/file", "sub/second");
  plant(absolute, "absolute");
  plant("deep", "hop");
  plant("hop/file", "through");
  plant("..", "up");
  plant("sub/", "slash");
  const Resolution cases[] = {
      {"data", "", "data", "data", true},
      {"first", "deep", "file", "sub/../deep/file", true},
      {"absolute", "deep", "file", absolute, true},
      {"through", "deep", "file", "hop/file", true},
      {"up", ".", "..", "..", false},
      {"slash", ".", "sub", "sub/", false},
  };
  for (const Resolution& c : cases) {
    SCOPED_TRACE(c.name);
    OsHandle target = kUnsetHandle;
    std::string targetName;
    std::string path;
    std::string refusal;
    ASSERT_EQ(scene.platform.resolveLinks(scene.dir(), c.name, target, targetName, path, refusal), kOk);
    EXPECT_EQ(targetName, c.targetName);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(refusal, "");
    if (c.directory.empty()) {
      EXPECT_EQ(target, kNoHandle);
      target = scene.dir();
    } else {
      ASSERT_NE(target, kNoHandle);
      ASSERT_NE(target, kUnsetHandle);
      EXPECT_NE(target, scene.dir()) << "a new handle, for the caller to release";
      EXPECT_TRUE(identityOf(target).sameFile(identityOf(scene.path(c.directory))));
    }
    OsHandle file = kUnsetHandle;
    const IoError opening = scene.platform.openExisting(target, targetName, file);
    scene.keep(file);
    EXPECT_EQ(opening, c.opens ? kOk : kAccessDenied);
    if (target != scene.dir()) {
      EXPECT_EQ(scene.platform.closeDirectory(target), kOk);
    }
  }
}

// A link is followed hop by hop only where the link's owner is this
// process's user or also owns the entry the link names, looked at itself
// (another user's link there is no file of the owner's, whatever it leads
// to), at every hop, a link among the directories of a link's target
// included; the path comes back relative, as the links spell it.
TEST(PosixPlatformLinks, FollowsOnlyLinksWhoseOwnerCouldChooseTheTarget) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  const auto uidOf = [](const char* name) -> std::optional<uid_t> {
    const passwd* entry = getpwnam(name);  // a static entry, overwritten by the next look-up
    return entry == nullptr ? std::nullopt : std::optional<uid_t>(entry->pw_uid);
  };
  const std::optional<uid_t> nobodyUid = uidOf("nobody");
  const std::optional<uid_t> daemonUid = uidOf("daemon");
  if (!nobodyUid || !daemonUid) GTEST_SKIP() << "no user nobody or daemon";
  const uid_t nobody = *nobodyUid;
  const uid_t daemon = *daemonUid;
  Scene scene;
  scene.file("rootfile");
  scene.file("nobodyfile");
  ASSERT_EQ(chown(scene.path("nobodyfile").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  std::filesystem::create_directory(scene.path("daemondir"));
  ASSERT_EQ(chown(scene.path("daemondir").c_str(), daemon, static_cast<gid_t>(-1)), 0);
  scene.file("daemondir/file");
  ASSERT_EQ(chown(scene.path("daemondir/file").c_str(), daemon, static_cast<gid_t>(-1)), 0);
  const auto plant = [&](const char* link, const char* target, uid_t owner) {
    ASSERT_EQ(symlink(target, scene.path(link).c_str()), 0);
    ASSERT_EQ(lchown(scene.path(link).c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  plant("toRoot", "rootfile", nobody);            // another user's pick of root's file
  plant("toOwn", "nobodyfile", nobody);           // a user's link to its own file
  plant("rootToOwn", "nobodyfile", 0);            // root's own link
  plant("chain", "toRoot", 0);                    // one foreign hop down the chain
  plant("foreignHop", "daemondir", nobody);       // another user's pick of daemon's directory
  plant("ownHop", "daemondir", daemon);           // daemon's link to its own directory
  plant("throughForeign", "foreignHop/file", 0);  // root's link through the foreign one
  plant("throughOwn", "ownHop/file", 0);
  plant("rootToDaemon", "daemondir/file", 0);      // root's link to daemon's file
  plant("daemonViaRoot", "rootToDaemon", daemon);  // daemon's pick of root's link, not of its own file
  const struct {
    const char* link;
    IoError error;
    const char* directory;  // of the target, when followed
    const char* path;
    const char* refusal;
  } cases[] = {
      {"toRoot", kAccessDenied, "", "", "a link of nobody to a file of root"},
      {"toOwn", kOk, ".", "nobodyfile", ""},
      {"rootToOwn", kOk, ".", "nobodyfile", ""},
      {"chain", kAccessDenied, "", "", "a link of nobody to a file of root"},
      {"throughForeign", kAccessDenied, "", "", "a link of nobody to a file of daemon"},
      {"throughOwn", kOk, "daemondir", "ownHop/file", ""},
      {"rootToDaemon", kOk, "daemondir", "daemondir/file", ""},
      {"daemonViaRoot", kAccessDenied, "", "", "a link of daemon to a file of root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    OsHandle target = kUnsetHandle;
    std::string targetName;
    std::string path;
    std::string refusal;
    EXPECT_EQ(hostPlatform().resolveLinks(scene.dir(), c.link, target, targetName, path, refusal), c.error);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(refusal, c.refusal);
    if (*c.directory == '\0') {
      EXPECT_EQ(target, kUnsetHandle) << "a refused link opens no directory";
      continue;
    }
    EXPECT_TRUE(identityOf(target).sameFile(identityOf(scene.path(c.directory))));
    EXPECT_EQ(hostPlatform().closeDirectory(target), kOk);
  }
}

// A path ending in '/' names a directory: through a link, as by the kernel,
// it never leads to a file of that name.
TEST(PosixPlatformLinks, EndingInASlashNeverLeadToAFile) {
  Scene scene;
  scene.file("data");
  ASSERT_EQ(symlink("data/", scene.path("link").c_str()), 0);
  const Outcome outcome = resolved(scene, scene.dir(), "link");
  EXPECT_EQ(outcome.error, kPathNotFound) << "ENOTDIR, as the kernel says of data/";
  EXPECT_TRUE(outcome.untouched);
}

// ---- Files and directories by identity ---------------------------------------------

TEST(PosixPlatformState, OfALinkDescribesTheLinkNotItsTarget) {
  Scene scene;
  scene.file("data");
  ASSERT_EQ(symlink("data", scene.path("link").c_str()), 0);
  FileState link;
  FileState file;
  ASSERT_EQ(scene.platform.fileStateOf(scene.dir(), "link", link), kOk);
  ASSERT_EQ(scene.platform.fileStateOf(scene.dir(), "data", file), kOk);
  struct stat info {};
  ASSERT_EQ(lstat(scene.path("link").c_str(), &info), 0);
  EXPECT_EQ(link.file, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(link.length, 4u);  // "data", the link's own content
  EXPECT_TRUE(link.link);
  EXPECT_FALSE(link.sameFile(file));
  EXPECT_EQ(file.length, 12u);
  EXPECT_FALSE(file.link);
}

TEST(PosixPlatformState, IdentifiesTheFileBehindEachHandle) {
  Scene scene;
  scene.file("data");
  scene.file("other");
  OsHandle first = kUnsetHandle;
  OsHandle second = kUnsetHandle;
  OsHandle other = kUnsetHandle;
  ASSERT_EQ(scene.platform.openExisting(scene.dir(), "data", first), kOk);
  scene.keep(first);
  ASSERT_EQ(scene.platform.openExisting(scene.dir(), "data", second), kOk);
  scene.keep(second);
  ASSERT_EQ(scene.platform.openExisting(scene.dir(), "other", other), kOk);
  scene.keep(other);
  FileState a;
  FileState b;
  FileState c;
  FileState named;
  ASSERT_EQ(scene.platform.fileState(first, a), kOk);
  ASSERT_EQ(scene.platform.fileState(second, b), kOk);
  ASSERT_EQ(scene.platform.fileState(other, c), kOk);
  ASSERT_EQ(scene.platform.fileStateOf(scene.dir(), "data", named), kOk);
  EXPECT_TRUE(a.sameFile(b));
  EXPECT_EQ(a, named);
  EXPECT_FALSE(a.sameFile(c));
  EXPECT_EQ(a.length, 12u);
}

// A directory handle has an identity of its own, the same however the
// directory was opened: the working directory, or a directory a link led to.
TEST(PosixPlatformState, IdentifiesTheDirectoryBehindEachHandle) {
  Scene scene;
  std::filesystem::create_directory(scene.path("sub"));
  scene.file("sub/file");
  ASSERT_EQ(symlink("sub/file", scene.path("link").c_str()), 0);
  OsHandle working = kUnsetHandle;
  {
    const test::WorkingDirectory here(scene.path("sub"));
    ASSERT_EQ(scene.platform.openWorkingDirectory(working), kOk);
  }
  OsHandle led = kUnsetHandle;
  std::string name;
  std::string path;
  std::string refusal;
  ASSERT_EQ(scene.platform.resolveLinks(scene.dir(), "link", led, name, path, refusal), kOk);
  FileState top;
  FileState viaWorking;
  FileState viaLink;
  ASSERT_EQ(scene.platform.fileState(scene.dir(), top), kOk);
  ASSERT_EQ(scene.platform.fileState(working, viaWorking), kOk);
  ASSERT_EQ(scene.platform.fileState(led, viaLink), kOk);
  EXPECT_TRUE(viaWorking.sameFile(viaLink));
  EXPECT_TRUE(viaWorking.sameFile(identityOf(scene.path("sub"))));
  EXPECT_FALSE(top.sameFile(viaWorking));
  EXPECT_EQ(scene.platform.closeDirectory(working), kOk);
  EXPECT_EQ(scene.platform.closeDirectory(led), kOk);
}

// What a lock file's line is checked against: whether the process it names
// runs, and whether it started after the line was written (its number used
// again), as far as the host can tell.
TEST(PosixPlatformProcesses, TellsARunningProcessAndWhenItStarted) {
  Platform& host = hostPlatform();
  const std::int64_t now = host.secondsNow();
  const auto self = static_cast<std::uint32_t>(getpid());
  EXPECT_TRUE(host.processRuns(self));
  EXPECT_TRUE(host.processRuns(1)) << "process 1 always runs";
  EXPECT_FALSE(host.processRuns(0x7FFFFFF0u)) << "a number no process has";
  EXPECT_FALSE(host.processStartedAfter(self, now + 5)) << "this process started before now";
  EXPECT_TRUE(host.processStartedAfter(self, now - 10 * 365 * 86400)) << "and after ten years ago";
  EXPECT_TRUE(host.processStartedAfter(1, 946684800)) << "process 1 started after 2000";
  EXPECT_FALSE(host.processStartedAfter(0x7FFFFFF0u, 0)) << "nothing is known of a process that isn't";
}

// The access ACL "u::rw-, u:ID:rw-, g::---, m::rw-, o::---" as the kernel
// keeps it in system.posix_acl_access: a version, then (tag, permissions,
// id) entries, little-endian.
std::string accessAcl(std::uint32_t id) {
  std::string value;
  const auto put = [&value](std::uint32_t number, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  const std::uint32_t entries[][3] = {
      {0x01, 6, 0xFFFFFFFF}, {0x02, 6, id}, {0x04, 0, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return value;
}

// The converted file is the original in everything but its bytes: its
// access ACL (with a named user and a mask the group bits don't show) and
// its user attributes go over with the owner and the mode.
TEST(PosixPlatformAttributes, CopiesTheAccessAclAndTheUserAttributes) {
  Scene scene;
  const OsHandle source = scene.open(scene.file("source", 0640), O_RDWR);
  const OsHandle target = scene.open(scene.file("target", 0600), O_RDWR);
  const std::string acl = accessAcl(65534);
  if (fsetxattr(static_cast<int>(source), "user.note", "keep me", 7, 0) != 0 ||
      fsetxattr(static_cast<int>(source), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the scratch file system keeps no user attributes or ACLs: " << std::strerror(errno);
  }
  std::string notKept;
  ASSERT_EQ(hostPlatform().copyAttributes(source, target, notKept), kOk);
  ASSERT_EQ(hostPlatform().copyExtendedAttributes(source, target, notKept), kOk);
  EXPECT_EQ(notKept, "");
  const auto valueOf = [](OsHandle handle, const char* name) {
    char value[256];
    const ssize_t size = fgetxattr(static_cast<int>(handle), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
  };
  EXPECT_EQ(valueOf(target, "user.note"), "keep me");
  EXPECT_EQ(valueOf(target, "system.posix_acl_access"), valueOf(source, "system.posix_acl_access"));
  struct stat from {};
  struct stat to {};
  ASSERT_EQ(fstat(static_cast<int>(source), &from), 0);
  ASSERT_EQ(fstat(static_cast<int>(target), &to), 0);
  EXPECT_EQ(to.st_mode & 07777, from.st_mode & 07777) << "the mask shows as the group bits";
}

}  // namespace
}  // namespace b1tob2
