// The POSIX platform made to fail for real, each failure with the number
// the tool reports for it and the call's outputs left as they were. Most
// cases hold whoever runs them: limits set here, devices that refuse, and
// checks of the platform's own that root can't bypass.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "io/platform.h"
#include "support/scratch_dir.h"

namespace b1tob2 {
namespace {

// Values no call gives back, to see that a failed call left its outputs alone.
constexpr OsHandle kUnsetHandle = 424242;
constexpr std::size_t kUnsetCount = 777;
const FileState kUnsetState{1, 2, 3, 4, 5};

// A scratch directory, the host platform, and every descriptor a case
// opened (itself or through the platform), closed when the case ends.
class Scene {
 public:
  ~Scene() {
    for (const int fd : descriptors_) ::close(fd);
  }

  Platform& platform = hostPlatform();
  std::uint8_t buffer[16] = {};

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
};

// Lowers a resource limit of this process (its soft limit) until the
// object goes.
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
    {"ReadOfDirectory", kAccessDenied,
     [](Scene& s) { return readFrom(s, s.open(s.path("."), O_RDONLY | O_DIRECTORY)); }},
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
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.file("data", 0444), handle), handle);
     }},
    {"OpenExistingFifo", kAccessDenied,
     [](Scene& s) {
       mkfifo(s.path("fifo").c_str(), 0644);
       OsHandle handle = kUnsetHandle;  // the open must not wait for a writer
       return opened(s, s.platform.openExisting(s.path("fifo"), handle), handle);
     }},
    {"OpenExistingDirectory", kAccessDenied,
     [](Scene& s) {
       std::filesystem::create_directory(s.path("dir"));
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.path("dir"), handle), handle);
     }},
    {"OpenExistingLinkLoop", kPathNotFound,
     [](Scene& s) {
       symlink("loop", s.path("loop").c_str());
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.path("loop"), handle), handle);
     }},
    {"OpenExistingBelowFile", kPathNotFound,
     [](Scene& s) {
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.openExisting(s.file("data") + "/name", handle), handle);
     }},
    {"CreateLockOverExistingFile", kAccessDenied,
     [](Scene& s) {
       OsHandle lock = kUnsetHandle;
       return opened(s, s.platform.createLock(s.file("data"), lock), lock);
     }},
    {"LookUpBelowFile", kOk,
     [](Scene& s) {
       // A name below a file is no entry, not a failure of the look-up.
       bool exists = true;
       const IoError error = s.platform.lookUp(s.file("data") + "/name", exists);
       return Outcome{error, !exists};
     }},

    // Creation: never over anything, never through a link.
    {"CreateOverExistingFile", kAccessDenied,
     [](Scene& s) {
       OsHandle handle = kUnsetHandle;
       const IoError error = s.platform.create(s.file("data"), handle);
       return opened(s, error, handle, std::filesystem::file_size(s.path("data")) == 12);
     }},
    {"CreateOverDanglingLink", kAccessDenied,
     [](Scene& s) {
       symlink("target", s.path("link").c_str());
       OsHandle handle = kUnsetHandle;
       const IoError error = s.platform.create(s.path("link"), handle);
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
         error = s.platform.create(s.path("new"), handle);
       }
       return opened(s, error, handle, !s.exists("new"));
     }},
    {"CreateInReadOnlyDirectory", kAccessDenied,
     [](Scene& s) {
       std::filesystem::create_directory(s.path("dir"));
       std::filesystem::permissions(s.path("dir"),
                                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       OsHandle handle = kUnsetHandle;
       return opened(s, s.platform.create(s.path("dir/new"), handle), handle, !s.exists("dir/new"));
     },
     "root may write into any directory"},

    // Names.
    {"RemoveOfMissingName", kFileNotFound,
     [](Scene& s) {
       return Outcome{s.platform.remove(s.path("missing")), true};
     }},
    {"RenameOfMissingFile", kFileNotFound,
     [](Scene& s) {
       const IoError error = s.platform.rename(s.path("missing"), s.file("data"));
       return Outcome{error, std::filesystem::file_size(s.path("data")) == 12};
     }},
    {"RenameOntoNonEmptyDirectory", kAccessDenied,
     [](Scene& s) {
       std::filesystem::create_directory(s.path("dir"));
       s.file("dir/entry");
       const IoError error = s.platform.rename(s.file("data"), s.path("dir"));
       return Outcome{error, s.exists("data") && s.exists("dir/entry")};
     }},
    {"SyncOfMissingDirectory", kFileNotFound,
     [](Scene& s) {
       return Outcome{s.platform.syncDirectory(s.path("missing")), true};
     }},
    {"ResolveDanglingLink", kFileNotFound,
     [](Scene& s) {
       symlink("target", s.path("link").c_str());
       std::string path = "unset";
       std::string refusal;
       const IoError error = s.platform.resolveLinks(s.path("link"), path, refusal);
       return Outcome{error, path == "unset" && refusal.empty()};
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

TEST(PosixPlatformState, OfALinkDescribesTheLinkNotItsTarget) {
  Scene scene;
  const std::string target = scene.file("data");
  ASSERT_EQ(symlink("data", scene.path("link").c_str()), 0);
  FileState link;
  FileState file;
  ASSERT_EQ(scene.platform.fileStateOf(scene.path("link"), link), kOk);
  ASSERT_EQ(scene.platform.fileStateOf(target, file), kOk);
  struct stat info {};
  ASSERT_EQ(lstat(scene.path("link").c_str(), &info), 0);
  EXPECT_EQ(link.file, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(link.length, 4u);  // "data", the link's own content
  EXPECT_FALSE(link.sameFile(file));
  EXPECT_EQ(file.length, 12u);
}

TEST(PosixPlatformState, IdentifiesTheFileBehindEachHandle) {
  Scene scene;
  OsHandle first = kUnsetHandle;
  OsHandle second = kUnsetHandle;
  OsHandle other = kUnsetHandle;
  ASSERT_EQ(scene.platform.openExisting(scene.file("data"), first), kOk);
  scene.keep(first);
  ASSERT_EQ(scene.platform.openExisting(scene.path("data"), second), kOk);
  scene.keep(second);
  ASSERT_EQ(scene.platform.openExisting(scene.file("other"), other), kOk);
  scene.keep(other);
  FileState a;
  FileState b;
  FileState c;
  FileState named;
  ASSERT_EQ(scene.platform.fileState(first, a), kOk);
  ASSERT_EQ(scene.platform.fileState(second, b), kOk);
  ASSERT_EQ(scene.platform.fileState(other, c), kOk);
  ASSERT_EQ(scene.platform.fileStateOf(scene.path("data"), named), kOk);
  EXPECT_TRUE(a.sameFile(b));
  EXPECT_EQ(a, named);
  EXPECT_FALSE(a.sameFile(c));
  EXPECT_EQ(a.length, 12u);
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

// A chain of links is followed hop by hop only where the link's owner is
// this process's user or also owns what the link points to; the path comes
// back relative, as the links spell it.
TEST(PosixPlatformLinks, FollowsOnlyLinksWhoseOwnerCouldChooseTheTarget) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  Scene scene;
  scene.file("rootfile");
  scene.file("nobodyfile");
  ASSERT_EQ(chown(scene.path("nobodyfile").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const auto plant = [&](const char* link, const char* target, uid_t owner) {
    ASSERT_EQ(symlink(target, scene.path(link).c_str()), 0);
    ASSERT_EQ(lchown(scene.path(link).c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  plant("toRoot", "rootfile", nobody->pw_uid);   // another user's pick of root's file
  plant("toOwn", "nobodyfile", nobody->pw_uid);  // a user's link to its own file
  plant("rootToOwn", "nobodyfile", 0);           // root's own link
  plant("chain", "toRoot", 0);                   // one foreign hop down the chain
  const struct {
    const char* link;
    IoError error;
    const char* path;
    const char* refusal;
  } cases[] = {
      {"toRoot", kAccessDenied, "", "a link of nobody to a file of root"},
      {"toOwn", kOk, "nobodyfile", ""},
      {"rootToOwn", kOk, "nobodyfile", ""},
      {"chain", kAccessDenied, "", "a link of nobody to a file of root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::string path;
    std::string refusal;
    EXPECT_EQ(hostPlatform().resolveLinks(scene.path(c.link), path, refusal), c.error);
    EXPECT_EQ(path, *c.path == '\0' ? std::string() : scene.path(c.path));
    EXPECT_EQ(refusal, c.refusal);
  }
}

}  // namespace
}  // namespace b1tob2
