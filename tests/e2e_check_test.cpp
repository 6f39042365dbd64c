// The built tool's --check on hosts that stop a run: a read-only file
// system, a bind-mounted data file, a directory its user can't change, a
// file system too full for a converted copy, a lock file some other
// program holds; and two checks at once. Each check's verdict is then held
// to a run on the same directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "support/directory_cases.h"
#include "support/file_descriptor.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

// A mount made by the test on a directory of its own, undone when it goes.
class Mount {
 public:
  Mount() = default;
  ~Mount() {
    if (!target_.empty()) umount2(target_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // mount(2) of `source` on `target`; the host's reason when it refuses.
  std::string make(const std::string& source, const std::string& target, const char* type, unsigned long flags,
                   const char* options) {
    if (mount(source.c_str(), target.c_str(), type, flags, options) != 0) return std::strerror(errno);
    target_ = target;
    return "";
  }
  // Makes the mount read-only.
  std::string makeReadOnly() {
    if (mount(nullptr, target_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return std::strerror(errno);
    return "";
  }

 private:
  std::string target_;
};

// One directory a run can't get through, or only just can.
struct HostCase {
  const char* name;
  // Lays out `dir` (with `mount` for what it mounts, `other` for a file
  // kept elsewhere); the reason to skip when the host can't.
  std::function<std::string(const ScratchDir& dir, const ScratchDir& other, Mount& mount)> prepare;
  int status;                             // of the check and of the run
  const char* line;                       // what the check says of the file the run stops at
  bool asNobody = false;                  // the check and the run are the user nobody's
  std::vector<std::string> options = {};  // of the run and, after --check, of the check
  const char* runNote = nullptr;          // what the run says on standard error, if it must say it
};

std::string onTmpfs(const ScratchDir& dir, Mount& mount, const char* size) {
  if (geteuid() != 0) return "only root mounts a tmpfs";
  if (std::string refused = mount.make("tmpfs", dir.path(), "tmpfs", 0, size); !refused.empty()) {
    return "tmpfs refused: " + refused;
  }
  return "";
}

// Lays out a data set of `seed` in `dir` with another file of its kind
// bind-mounted over its data file `name`; the reason to skip when the host
// can't.
std::string withBindMounted(const char* name, unsigned seed, const ScratchDir& dir, const ScratchDir& other,
                            Mount& mount) {
  if (geteuid() != 0) return "only root bind-mounts a file";
  dir.materialize(dataSet(seed, 3, 4));
  other.write("elsewhere", dataSet(seed + 1, 1, 1).at(name).bytes);
  if (std::string refused =
          mount.make((other / "elsewhere").string(), (dir / name).string(), nullptr, MS_BIND, nullptr);
      !refused.empty()) {
    return "bind mount refused: " + refused;
  }
  return "";
}

// Lays out a data set of `seed` in `dir` with the data files `names` given
// to the user nobody; the reason to skip when the host can't.
std::string withFilesOfNobody(unsigned seed, std::initializer_list<const char*> names, const ScratchDir& dir) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) return "only root runs the tool as the user nobody";
  dir.materialize(dataSet(seed, 3, 4));
  for (const char* name : names) {
    if (chown((dir / name).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return std::strerror(errno);
  }
  return "";
}

std::vector<HostCase> hostCases() {
  return {
      {"ReadOnlyFileSystem",
       [](const ScratchDir& dir, const ScratchDir&, Mount& mount) {
         if (std::string skip = onTmpfs(dir, mount, "size=1m"); !skip.empty()) return skip;
         dir.materialize(dataSet(301, 3, 4));
         return mount.makeReadOnly();
       },
       150, "ZAVBBS.DAT: 1110 bytes, on a read-only file system: a run would stop"},
      {"BindMountedDataFile",
       [](const ScratchDir& dir, const ScratchDir& other, Mount& mount) {
         return withBindMounted("ZAVBBS.DAT", 302, dir, other, mount);
       },
       5,
       "ZAVBBS.DAT: 1110 bytes, would convert its one record, but ZAVBBS.DAT is a mount point of its own or "
       "can't be replaced by this user: a run would stop"},
      {"DirectoryItsUserCantChange",
       [](const ScratchDir& dir, const ScratchDir&, Mount&) {
         std::string skip = withFilesOfNobody(304, {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}, dir);
         chmod(dir.path().c_str(), 0755);  // root's, open to all but changed by root only
         return skip;
       },
       5, "ZAVBBS.DAT: 1110 bytes, but . can't be changed by this user: a run would stop", true},
      // 64 KiB: the areas file takes 15 of its 16 blocks, its converted copy 12.
      {"TooLittleFreeSpace",
       [](const ScratchDir& dir, const ScratchDir&, Mount& mount) {
         if (std::string skip = onTmpfs(dir, mount, "size=64k"); !skip.empty()) return skip;
         dir.write("ZAVAREAS.DAT", areas(150, 305));
         return std::string();
       },
       101,
       "ZAVAREAS.DAT: 60000 bytes, would convert 150 records, but the converted file takes 49152 bytes and "
       "its file system has 0 bytes free: a run would stop"},
      // 128 KiB: the password file's copy fits only in the blocks the
      // replaced areas file gives back.
      {"FitsInTheSpaceAnEarlierFileGivesBack",
       [](const ScratchDir& dir, const ScratchDir&, Mount& mount) {
         if (std::string skip = onTmpfs(dir, mount, "size=128k"); !skip.empty()) return skip;
         dir.write("ZAVAREAS.DAT", areas(100, 306));
         dir.write("ZAVPASS.DAT", passes(200, 307));
         return std::string();
       },
       0,
       "Too little room for every converted file at once: a run puts each in place at its turn, and a stop leaves "
       "those before it converted",
       false,
       {},
       "b1tob2: the disk can't hold every converted file at once: each is put in place at its turn, and a stop leaves "
       "those before it converted"},
      // The stops a run meets at a later file, after files it could
      // convert: foreseen, so that no file of the directory changes.
      {"LaterDataFileBindMounted",
       [](const ScratchDir& dir, const ScratchDir& other, Mount& mount) {
         return withBindMounted("ZAVCOMP.DAT", 308, dir, other, mount);
       },
       5,
       "ZAVCOMP.DAT: 900 bytes, would convert its one record, but ZAVCOMP.DAT is a mount point of its own or "
       "can't be replaced by this user: a run would stop"},
      {"LaterDataFileOfAnOwnerTheRunCantKeep",
       [](const ScratchDir& dir, const ScratchDir&, Mount&) {
         std::string skip = withFilesOfNobody(310, {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT"}, dir);
         chmod((dir / "ZAVPASS.DAT").c_str(), 0666);  // root's, written by all
         chmod(dir.path().c_str(), 0777);
         return skip;
       },
       5, "ZAVPASS.DAT: 916 bytes, owned by root:root, which a run can't keep: a run would stop", true},
      {"DirectoryAtALaterTemporaryName",
       [](const ScratchDir& dir, const ScratchDir&, Mount&) {
         dir.materialize(dataSet(311, 3, 4));
         std::filesystem::create_directory(dir / "ZAVNODE.$$$");
         return std::string();
       },
       5,
       "ZAVPASS.DAT: 916 bytes, would convert 4 records, but ZAVNODE.$$$ is not a regular file, and a run removes "
       "nothing else to make its temporary file: a run would stop"},
      {"KeptOriginalOfALaterFileUnderBackup",
       [](const ScratchDir& dir, const ScratchDir&, Mount&) {
         dir.materialize(dataSet(312, 3, 4));
         dir.write("ZAVCOMP.B1", Bytes(900, 7));
         return std::string();
       },
       1,
       "ZAVCOMP.DAT: 900 bytes, would convert its one record, but ZAVCOMP.B1 is there: --backup never overwrites "
       "a kept original; move it elsewhere, or run without --backup: a run would stop",
       false,
       {"--backup"}},
  };
}

class HostStops : public testing::TestWithParam<HostCase> {};

TEST_P(HostStops, TheCheckSaysWhereARunStopsAndWithWhat) {
  const HostCase& c = GetParam();
  if (toolIsWindowsBuild() || toolIsDosBuild()) GTEST_SKIP() << "Linux mounts and users";
  ScratchDir dir;
  ScratchDir other;
  Mount mount;
  if (const std::string skip = c.prepare(dir, other, mount); !skip.empty()) GTEST_SKIP() << skip;
  RunOptions options;
  options.directory = dir.path();
  options.environment = environmentWith({"LC_ALL=C"});
  options.timeout = std::chrono::seconds(60);
  ScratchDir toolCopy;
  if (c.asNobody) {
    ASSERT_OK(test::runAsUser(options, *test::nobodyUser(), toolCopy.path()));
  }
  const Directory before = dir.snapshot();
  options.arguments = c.options;
  RunOptions checking = options;
  checking.arguments = {"--check"};
  checking.arguments.insert(checking.arguments.end(), c.options.begin(), c.options.end());
  ToolRun check;
  ASSERT_OK(runTool(checking, check));
  const std::string said(check.output.begin(), check.output.end());
  EXPECT_EQ(check.end.exitStatus, c.status) << said;
  if (c.line != nullptr) {
    EXPECT_NE(said.find(std::string("\xFE ") + c.line + toolLineEnd()), std::string::npos) << said;
  }
  EXPECT_EQ(dir.snapshot(), before) << "the check changed something";

  ToolRun run;
  options.captureStderr = true;
  ASSERT_OK(runTool(options, run));
  const std::string printed(run.output.begin(), run.output.end());
  if (c.runNote != nullptr) {
    EXPECT_NE(std::string(run.errors.begin(), run.errors.end()).find(c.runNote), std::string::npos)
        << std::string(run.errors.begin(), run.errors.end());
  }
  EXPECT_EQ(run.end.exitStatus, c.status) << printed;
  if (c.status != 0) {
    // Foreseen: the run stops before it changes anything, with the title
    // and its report alone.
    EXPECT_EQ(dir.snapshot(), before) << "a foreseen stop changed the directory";
    EXPECT_TRUE(std::regex_match(printed, std::regex("Beta 1 to Beta 2 Conversion\r\n\r\nRuntime error [0-9]{3} "
                                                     "at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << printed;
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostStops, testing::ValuesIn(hostCases()),
                         [](const testing::TestParamInfo<HostCase>& param) { return std::string(param.param.name); });

// A lock file that another program (flock(1), say) holds with no line of a
// run: the check says so, and a run does wait for it.
TEST(CheckOfALock, AProgramsLockIsNoRunAndARunWaitsForIt) {
  if (toolIsWindowsBuild() || toolIsDosBuild()) GTEST_SKIP() << "flock is a POSIX lock";
  ScratchDir dir;
  dir.materialize(dataSet(308, 2, 2));
  dir.write(kLockFileName, {});
  const FileDescriptor held(::open((dir / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  RunOptions options;
  options.directory = dir.path();
  options.environment = environmentWith({"LC_ALL=C"});
  options.arguments = {"--check"};
  ToolRun check;
  ASSERT_OK(runTool(options, check));
  const std::string said(check.output.begin(), check.output.end());
  EXPECT_EQ(check.end.exitStatus, 0);
  EXPECT_NE(said.find("\xFE ZAVBBS.DAT: 1110 bytes, ./B1TOB2.LCK is locked by another program, not a run of this "
                      "tool: a run would wait for as long as it holds it" +
                      toolLineEnd()),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("held by another run"), std::string::npos) << said;

  options.arguments = {};
  ChildProcess waiting;
  ASSERT_OK(waiting.start(options));
  EXPECT_FALSE(waiting.endsWithin(std::chrono::milliseconds(2500))) << "the run went on past a held lock";
}

// Two checks at once never take each other's look at a lock for a run.
TEST(CheckOfALock, TwoChecksAtOnceDontSeeEachOther) {
  const std::string stale = lockLine(hostName(), pidNotRunning(), "2024-05-01T10:00:00Z");
  for (const bool withLock : {false, true}) {
    SCOPED_TRACE(withLock ? "a stale lock file" : "no lock file");
    if (withLock && (toolIsWindowsBuild() || toolIsDosBuild())) continue;  // a Linux process id
    ScratchDir dir;
    dir.materialize(dataSet(309, 2, 2));
    if (withLock) dir.write(kLockFileName, bytesOf(stale));
    RunOptions options;
    options.directory = dir.path();
    options.environment = environmentWith({"LC_ALL=C"});
    options.arguments = {"--check"};
    std::size_t seen = 0;
    for (int pair = 0; pair < 50; ++pair) {
      ChildProcess first;
      ChildProcess second;
      ASSERT_OK(first.start(options));
      ASSERT_OK(second.start(options));
      ProcessEnd firstEnd;
      ProcessEnd secondEnd;
      ASSERT_OK(first.wait(firstEnd));
      ASSERT_OK(second.wait(secondEnd));
      for (const ChildProcess* check : {&first, &second}) {
        const std::string said(check->output().begin(), check->output().end());
        if (said.find("held by") != std::string::npos || said.find("wait") != std::string::npos) ++seen;
      }
      EXPECT_EQ(firstEnd.exitStatus, 0);
      EXPECT_EQ(secondEnd.exitStatus, 0);
    }
    EXPECT_EQ(seen, 0u) << "checks that took another check for a run";
  }
}

}  // namespace
}  // namespace b1tob2::test
