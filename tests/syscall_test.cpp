// The replacement of each data file as the kernel saw it: the built tool
// runs under strace, and its trace must show every step that makes the
// replacement durable and exclusive. Only here does a flush that does
// nothing show: every file still holds the right bytes afterwards.
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "sample_data.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"
#include "support/syscall_trace.h"

namespace b1tob2::test {
namespace {

// Every call that opens, writes, flushes, closes, renames, removes, locks
// or shortens a file; "?" marks the names some architectures lack.
constexpr const char* kTracedCalls =
    "openat,?open,?creat,?openat2,write,pwrite64,writev,pwritev,?pwritev2,fsync,fdatasync,"
    "close,?rename,renameat,?renameat2,flock,?unlink,unlinkat,ftruncate,truncate,fchown,fchmod";

struct Replacement {
  const char* dataFile;
  const char* temporary;
};
// Each data file with the temporary file that replaces it.
constexpr std::array<Replacement, 4> kReplacements = [] {
  std::array<Replacement, 4> replacements{};
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    replacements[i] = {test::kDataFileNames[i], test::kTemporaryFileNames[i]};
  }
  return replacements;
}();

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}
bool isWrite(const SystemCall& call) {
  return isOneOf(call.name, {"write", "pwrite64", "writev", "pwritev", "pwritev2"});
}
bool isRename(const SystemCall& call) { return isOneOf(call.name, {"rename", "renameat", "renameat2"}); }
bool isUnlink(const SystemCall& call) { return isOneOf(call.name, {"unlink", "unlinkat"}); }

std::string quotedForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::filesystem::path onPath(const std::string& program) {
  std::istringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A trace read against the directory the tool ran in: every name made
// absolute as the kernel names it.
class DirectoryTrace {
 public:
  DirectoryTrace(SyscallTrace trace, std::string dir) : trace_(std::move(trace)), dir_(std::move(dir)) {}

  const SyscallTrace& trace() const { return trace_; }
  const std::string& dir() const { return dir_; }
  std::string pathOf(const std::string& name) const { return dir_ + "/" + name; }

  // The file the call's descriptor was opened on; empty when it names none.
  const TracedDescriptor* descriptorOf(const SystemCall& call) const {
    return call.descriptor < 0 ? nullptr : &trace_.descriptors[static_cast<std::size_t>(call.descriptor)];
  }
  std::string fileOf(const SystemCall& call) const {
    const TracedDescriptor* descriptor = descriptorOf(call);
    return descriptor != nullptr ? descriptor->path : std::string();
  }
  // The path a name argument stands for, relative to the run's directory.
  std::string namedPath(const SystemCall& call, int dirArgument, std::size_t nameArgument) const {
    return pathNamed(call, dirArgument, nameArgument, dir_);
  }
  // The source and target of a rename, or the name an unlink removes.
  std::string renamedFrom(const SystemCall& call) const { return test::renamedFrom(call, dir_); }
  std::string renamedTo(const SystemCall& call) const { return test::renamedTo(call, dir_); }
  std::string unlinked(const SystemCall& call) const { return test::unlinked(call, dir_); }

  // The indexes of the calls `pick` picks, in the order they returned.
  std::vector<std::size_t> callsWhere(const std::function<bool(const SystemCall&)>& pick) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < trace_.calls.size(); ++i) {
      if (pick(trace_.calls[i])) found.push_back(i);
    }
    return found;
  }
  // The call as the trace shows it, for failure messages.
  std::string show(std::size_t index) const {
    const SystemCall& call = trace_.calls[index];
    std::string text = "line " + std::to_string(call.end + 1) + ": " + call.name + "(";
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
      text += (i > 0 ? ", " : "") + call.arguments[i].substr(0, 80);
    }
    return text + ") = " + std::to_string(call.value) + (call.errorName.empty() ? "" : " " + call.errorName);
  }

 private:
  SyscallTrace trace_;
  std::string dir_;
};

// Whether `dir` is on FUSE, NFS or SMB, where no descriptor of a data file
// may stay open across its rename.
bool onNetworkOrFuse(const std::string& dir) {
  struct statfs info {};
  if (statfs(dir.c_str(), &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
  return type == 0x65735546ul || type == 0x6969ul || type == 0x517Bul || type == 0xFF534D42ul || type == 0xFE534D42ul;
}

// Whether the call is a flock of anything but the lock file.
bool locksAnotherFile(const DirectoryTrace& view, const SystemCall& call) {
  return call.name == "flock" && view.fileOf(call) != view.pathOf(kLockFileName);
}

// Checks the lock file of a run that replaced files in `view`'s
// directory: created once, its one line written, removed after the last
// flush of the directory; and no flock on anything else.
void expectLockFileOfTheRun(const DirectoryTrace& view) {
  const auto& calls = view.trace().calls;
  const std::string lockPath = view.pathOf(kLockFileName);
  std::vector<std::size_t> opened;
  for (std::size_t i = 0; i < view.trace().descriptors.size(); ++i) {
    if (view.trace().descriptors[i].path == lockPath) opened.push_back(i);
  }
  ASSERT_EQ(opened.size(), 1u) << "one open of the lock file";
  const int lock = static_cast<int>(opened[0]);
  const auto writes = view.callsWhere([&](const SystemCall& c) { return isWrite(c) && c.descriptor == lock; });
  ASSERT_EQ(writes.size(), 1u) << "one write of the lock file's line";
  const SystemCall& write = calls[writes[0]];
  ASSERT_GT(write.arguments.size(), 1u);
  // As strace shows it: quoted, the line end escaped.
  const std::string& shown = write.arguments[1];
  EXPECT_TRUE(std::regex_match(
      shown, std::regex(R"("[^ "]+ [0-9]+ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\\n")")))
      << view.show(writes[0]);
  EXPECT_EQ(write.value, static_cast<long long>(shown.size()) - 3)
      << "the whole line written: " << view.show(writes[0]);

  const auto removals =
      view.callsWhere([&](const SystemCall& c) { return isUnlink(c) && view.unlinked(c) == lockPath; });
  ASSERT_EQ(removals.size(), 1u) << "the lock file removed once";
  const SystemCall& removal = calls[removals[0]];
  EXPECT_TRUE(removal.succeeded()) << view.show(removals[0]);
  for (const std::size_t i : view.callsWhere([&](const SystemCall& c) {
         const TracedDescriptor* d = view.descriptorOf(c);
         return c.name == "fsync" && d != nullptr && d->hasFlag("O_DIRECTORY") && d->path == view.dir();
       })) {
    EXPECT_TRUE(calls[i].before(removal)) << view.show(i) << " comes after the lock file's removal";
  }
  for (const std::size_t i : view.callsWhere([&](const SystemCall& c) { return locksAnotherFile(view, c); })) {
    ADD_FAILURE() << "a lock of a file other than the lock file: " << view.show(i);
  }
}

// Checks the replacement of one data file by its temporary file, step by
// step in the order of the calls.
void expectReplacement(const DirectoryTrace& view, const Replacement& replacement) {
  SCOPED_TRACE(replacement.dataFile);
  const auto& calls = view.trace().calls;
  const std::string data = view.pathOf(replacement.dataFile);
  const std::string temporary = view.pathOf(replacement.temporary);

  const auto renames = view.callsWhere([&](const SystemCall& c) { return isRename(c) && view.renamedTo(c) == data; });
  ASSERT_EQ(renames.size(), 1u) << "one rename onto the data file";
  const SystemCall& rename = calls[renames[0]];
  ASSERT_TRUE(rename.succeeded()) << view.show(renames[0]);
  EXPECT_EQ(view.renamedFrom(rename), temporary) << view.show(renames[0]);

  // The temporary file: created new and private, after whatever stood
  // under its name was removed.
  std::vector<std::size_t> created;
  for (std::size_t i = 0; i < view.trace().descriptors.size(); ++i) {
    if (view.trace().descriptors[i].path == temporary) created.push_back(i);
  }
  ASSERT_EQ(created.size(), 1u) << "one open of the temporary file";
  const TracedDescriptor& temp = view.trace().descriptors[created[0]];
  const int tempId = static_cast<int>(created[0]);
  const SystemCall& create = calls[temp.openedBy];
  EXPECT_TRUE(temp.hasFlag("O_CREAT") && temp.hasFlag("O_EXCL")) << view.show(temp.openedBy);
  EXPECT_FALSE(temp.hasFlag("O_TRUNC")) << view.show(temp.openedBy);
  EXPECT_EQ(temp.mode, "0600") << view.show(temp.openedBy);
  EXPECT_TRUE(create.before(rename)) << view.show(temp.openedBy);
  const auto removals = view.callsWhere([&](const SystemCall& c) {
    return isUnlink(c) && view.unlinked(c) == temporary && c.before(create);
  });
  ASSERT_FALSE(removals.empty()) << "the temporary name is cleared before the create";
  const SystemCall& removal = calls[removals.front()];

  // The lock: the directory's lock file, created new and held with flock
  // before anything is done to the temporary name.
  const std::string lockPath = view.pathOf(kLockFileName);
  const auto locks = view.callsWhere([&](const SystemCall& c) {
    return c.name == "flock" && c.arguments.size() > 1 && c.arguments[1].find("LOCK_EX") != std::string::npos &&
           c.succeeded() && view.fileOf(c) == lockPath && c.before(removal);
  });
  ASSERT_FALSE(locks.empty()) << "an exclusive flock of the lock file before the temporary file";
  const int lock = calls[locks.back()].descriptor;
  const TracedDescriptor& lockFile = view.trace().descriptors[static_cast<std::size_t>(lock)];
  EXPECT_TRUE(lockFile.hasFlag("O_CREAT") && lockFile.hasFlag("O_EXCL")) << view.show(lockFile.openedBy);
  EXPECT_EQ(lockFile.mode, "0644") << view.show(lockFile.openedBy);

  // Every byte and attribute in place, then flushed, then closed.
  const auto changes = view.callsWhere([&](const SystemCall& c) {
    return c.descriptor == tempId && (isWrite(c) || isOneOf(c.name, {"fchown", "fchmod", "ftruncate"}));
  });
  ASSERT_TRUE(std::any_of(changes.begin(), changes.end(), [&](std::size_t i) { return isWrite(calls[i]); }))
      << "the converted records are written";
  const SystemCall& lastChange = calls[changes.back()];
  const auto flushes = view.callsWhere([&](const SystemCall& c) {
    return c.name == "fsync" && c.descriptor == tempId && c.succeeded() && lastChange.before(c) && c.before(rename);
  });
  EXPECT_FALSE(flushes.empty()) << "fsync of the temporary file after " << view.show(changes.back())
                                << " and before the rename";
  EXPECT_TRUE(temp.closedBy && calls[*temp.closedBy].before(rename)) << "the temporary file closed before the rename";
  // Every descriptor of the data file is closed before the rename but, on
  // a local disk, one that keeps the replaced file, so that freeing it
  // overlaps the rest of the run.
  std::vector<std::size_t> keepers;
  for (std::size_t i = 0; i < view.trace().descriptors.size(); ++i) {
    const TracedDescriptor& d = view.trace().descriptors[i];
    if (d.path != data || !calls[d.openedBy].before(rename)) continue;
    if (!d.closedBy || !calls[*d.closedBy].before(rename)) keepers.push_back(i);
  }
  ASSERT_EQ(keepers.size(), onNetworkOrFuse(view.dir()) ? 0u : 1u)
      << "descriptors of the data file open across the rename";

  // The rename made durable by a flush of the directory.
  const auto directoryFlushes = view.callsWhere([&](const SystemCall& c) {
    const TracedDescriptor* d = view.descriptorOf(c);
    return c.name == "fsync" && d != nullptr && d->hasFlag("O_DIRECTORY") && d->path == view.dir() &&
           (c.succeeded() || c.errorName == "EINVAL") && rename.before(c);
  });
  ASSERT_FALSE(directoryFlushes.empty()) << "fsync of the directory after the rename";
  const SystemCall& directoryFlush = calls[directoryFlushes.front()];

  // The keeper only reads, is opened once the converted file is complete
  // and is let go of once the rename is durable (or when the process ends).
  for (const std::size_t i : keepers) {
    const TracedDescriptor& keeper = view.trace().descriptors[i];
    EXPECT_TRUE(keeper.hasFlag("O_RDONLY") && !keeper.hasFlag("O_CREAT") && !keeper.hasFlag("O_TRUNC"))
        << view.show(keeper.openedBy);
    EXPECT_TRUE(lastChange.before(calls[keeper.openedBy]))
        << view.show(keeper.openedBy) << " comes before the last change of the temporary file, "
        << view.show(changes.back());
    EXPECT_TRUE(!keeper.closedBy || directoryFlush.before(calls[*keeper.closedBy]))
        << view.show(*keeper.closedBy) << " comes before the directory flush";
  }

  // The lock held until then: its descriptor closed (on any thread) or
  // unlocked only afterwards, if at all before the process ends.
  const auto releases = view.callsWhere([&](const SystemCall& c) {
    return c.descriptor == lock && (c.name == "close" || (c.name == "flock" && c.arguments.size() > 1 &&
                                                          c.arguments[1].find("LOCK_UN") != std::string::npos));
  });
  for (const std::size_t i : releases) {
    EXPECT_TRUE(directoryFlush.before(calls[i]))
        << "the lock released by " << view.show(i) << " before the directory flush";
  }
}

// The data files are replaced as one transaction, whichever thread
// converted them: the commit record written and made durable, its
// directory flushed, then the renames in the run's order (ZAVPASS.DAT's
// last), flushed together before the record is removed.
void expectReplacedUnderTheCommitRecord(const DirectoryTrace& view) {
  const auto& calls = view.trace().calls;
  const std::string record = view.pathOf("B1TOB2.CMT");
  const auto isDirectoryFlush = [&](const SystemCall& c) {
    const TracedDescriptor* d = view.descriptorOf(c);
    return c.name == "fsync" && d != nullptr && d->hasFlag("O_DIRECTORY");
  };
  const auto recordFlushes =
      view.callsWhere([&](const SystemCall& c) { return c.name == "fsync" && view.fileOf(c) == record; });
  const auto removals = view.callsWhere([&](const SystemCall& c) { return isUnlink(c) && view.unlinked(c) == record; });
  ASSERT_EQ(recordFlushes.size(), 1u) << "the commit record is made durable once";
  ASSERT_FALSE(removals.empty()) << "the commit record is removed";
  const SystemCall& recordFlush = calls[recordFlushes[0]];
  const SystemCall& removal = calls[removals.back()];  // a first one clears its name before it is made
  std::optional<std::size_t> previous;
  for (const Replacement& replacement : kReplacements) {
    SCOPED_TRACE(replacement.dataFile);
    const std::string data = view.pathOf(replacement.dataFile);
    const auto renames = view.callsWhere([&](const SystemCall& c) { return isRename(c) && view.renamedTo(c) == data; });
    ASSERT_EQ(renames.size(), 1u);
    const SystemCall& rename = calls[renames[0]];
    const auto committed = view.callsWhere([&](const SystemCall& c) {
      return isDirectoryFlush(c) && recordFlush.before(c) && c.before(rename);
    });
    EXPECT_FALSE(committed.empty()) << view.show(renames[0]) << " comes before the record is durable";
    const auto flushed = view.callsWhere([&](const SystemCall& c) {
      return isDirectoryFlush(c) && rename.before(c) && c.before(removal);
    });
    EXPECT_FALSE(flushed.empty()) << "no directory flush between " << view.show(renames[0]) << " and "
                                  << view.show(removals.back());
    if (previous) {
      EXPECT_TRUE(calls[*previous].before(rename)) << view.show(renames[0]) << " out of order";
    }
    previous = renames[0];
  }
}

// What no run may do to any file of the directory, converting or not.
void expectNoWriteThroughDataNames(const DirectoryTrace& view) {
  for (const TracedDescriptor& d : view.trace().descriptors) {
    EXPECT_FALSE(d.path.starts_with(view.dir() + "/") && d.hasFlag("O_TRUNC")) << view.show(d.openedBy);
  }
  for (const Replacement& replacement : kReplacements) {
    const std::string data = view.pathOf(replacement.dataFile);
    for (const std::size_t i : view.callsWhere([&](const SystemCall& c) {
           return (isWrite(c) || c.name == "ftruncate") && view.fileOf(c) == data;
         })) {
      ADD_FAILURE() << "a write through the data file's name: " << view.show(i);
    }
    for (const std::size_t i : view.callsWhere([&](const SystemCall& c) {
           return c.name == "truncate" && view.namedPath(c, -1, 0) == data;
         })) {
      ADD_FAILURE() << "the data file cut: " << view.show(i);
    }
  }
}

// The reading of a trace, on the forms strace gives calls of several
// threads: a call split by another's, a descriptor number handed out again
// (even while a close of it is still running), a call the process's end cut.
TEST(SyscallTraceTest, FollowsSplitCallsAndReusedDescriptors) {
  const SyscallTrace trace = parseSyscallTrace(
      "10 openat(AT_FDCWD</d>, \"A\", O_RDWR|O_CREAT|O_EXCL, 0600 <unfinished ...>\n"
      "[pid    11] write(1<pipe:[7]>, \"x) = 1, \\\"(\", 7) = 7\n"
      "10 <... openat resumed>) = 3</d/A>\n"
      "10 pwrite64(3</d/A>, \"\\1\\2\"..., 849, 0) = 849\n"
      "11 close(3</d/A> <unfinished ...>\n"
      "10 openat(AT_FDCWD</d>, \"B\", O_RDONLY|O_DIRECTORY) = 3</d/B>\n"
      "11 <... close resumed>) = 0\n"
      "--- SIGCHLD {si_signo=SIGCHLD} ---\n"
      "10 fsync(3</d/B>) = -1 EINVAL (Invalid argument)\n"
      "12 close(3</d/B> <detached ...>\n"
      "13 ?\?\?( <detached ...>\n");
  EXPECT_TRUE(trace.unreadable.empty());
  ASSERT_EQ(trace.calls.size(), 7u);
  ASSERT_EQ(trace.descriptors.size(), 2u);
  const auto& [a, b] = std::pair(trace.descriptors[0], trace.descriptors[1]);
  EXPECT_EQ(a.path, "/d/A");
  EXPECT_TRUE(a.hasFlag("O_EXCL") && !a.hasFlag("O_EX"));
  EXPECT_EQ(a.mode, "0600");
  EXPECT_EQ(b.path, "/d/B");
  EXPECT_TRUE(b.hasFlag("O_DIRECTORY"));

  const auto& calls = trace.calls;
  EXPECT_EQ(calls[0].name, "write");
  EXPECT_EQ(calls[0].arguments.size(), 3u);
  EXPECT_EQ(calls[0].descriptor, -1);  // inherited
  EXPECT_EQ(calls[1].name, "openat");
  EXPECT_EQ(calls[1].start, 0u);
  EXPECT_TRUE(calls[0].start > calls[1].start && !calls[0].before(calls[1]));
  EXPECT_EQ(calls[2].descriptor, 0);  // the pwrite64
  EXPECT_EQ(calls[3].name, "openat");
  EXPECT_EQ(calls[3].descriptor, 1);
  EXPECT_EQ(calls[4].name, "close");
  EXPECT_EQ(calls[4].descriptor, 0);
  EXPECT_EQ(a.closedBy, 4u);
  EXPECT_EQ(calls[5].descriptor, 1);  // the fsync
  EXPECT_EQ(calls[5].errorName, "EINVAL");
  EXPECT_FALSE(calls[5].succeeded());
  EXPECT_EQ(b.closedBy, 6u);
  EXPECT_EQ(calls[6].errorName, "?");
}

// The tool run under strace. Skips the test when strace is missing or may
// not trace here.
class SyscallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (toolIsWindowsBuild() || !toolLauncher().empty()) {
      GTEST_SKIP() << "the trace would show the launcher's calls, not the tool's";
    }
    const std::filesystem::path strace = onPath("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    const std::filesystem::path launcher = work_ / "traced";
    {
      std::ofstream script(launcher);
      script << "#!/bin/sh\nexec " << quotedForShell(strace) << " -f -qq -y -e trace=" << kTracedCalls << " -o "
             << quotedForShell(work_ / "trace") << " \"$@\" 2>" << quotedForShell(work_ / "strace.log") << "\n";
    }
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    options_.launcher = launcher;
    options_.environment = test::tracedEnvironmentWith({"LC_ALL=C"});

    // A shell reading an empty input ends at once with 0, when strace may trace it.
    RunOptions probe = options_;
    probe.binary = "/bin/sh";
    probe.directory = work_.path();
    ToolRun run;
    ASSERT_OK(runTool(probe, run));
    if (run.end.exitStatus != 0) {
      GTEST_SKIP() << "strace can't trace a process here: " << contentOf(work_ / "strace.log");
    }
  }

  // Runs the tool in `dir` with `arguments`, which it must end with status
  // 0, and reads the trace.
  DirectoryTrace traceRunIn(const ScratchDir& dir, std::vector<std::string> arguments = {}) {
    RunOptions options = options_;
    options.directory = dir.path();
    options.arguments = std::move(arguments);
    ToolRun run;
    EXPECT_OK(runTool(options, run));
    EXPECT_EQ(run.end.exitStatus, 0) << contentOf(work_ / "strace.log");
    SyscallTrace trace = parseSyscallTrace(contentOf(work_ / "trace"));
    EXPECT_TRUE(trace.unreadable.empty()) << "unreadable trace line: " << trace.unreadable.front();
    EXPECT_FALSE(trace.calls.empty());
    return DirectoryTrace(std::move(trace), std::filesystem::canonical(dir.path()).string());
  }

  static void writeBeta1(const ScratchDir& dir) {
    std::string error;
    ASSERT_TRUE(sample::writeDataSet(dir.path().string(), 3, 5, 7, error)) << error;
  }

  ScratchDir work_;  // the launcher, the trace and strace's own messages
  RunOptions options_;
};

TEST_F(SyscallTest, EachReplacementIsLockedPrivateFlushedAndRenamedDurably) {
  ScratchDir dir;
  writeBeta1(dir);
  const DirectoryTrace view = traceRunIn(dir);
  for (const Replacement& replacement : kReplacements) expectReplacement(view, replacement);
  expectReplacedUnderTheCommitRecord(view);
  expectLockFileOfTheRun(view);
  expectNoWriteThroughDataNames(view);
  // Files are written only as temporary files, the commit record and the
  // lock file.
  for (const std::size_t i : view.callsWhere([&](const SystemCall& c) { return isWrite(c) && c.descriptor >= 0; })) {
    const std::string file = view.fileOf(view.trace().calls[i]);
    EXPECT_TRUE(file == view.pathOf(kLockFileName) || file == view.pathOf("B1TOB2.CMT") ||
                std::any_of(std::begin(kReplacements), std::end(kReplacements),
                            [&](const Replacement& r) { return file == view.pathOf(r.temporary); }))
        << view.show(i);
  }
}

// What a run that changes nothing does: it reads, and takes no lock.
void expectOnlyReads(const DirectoryTrace& view) {
  expectNoWriteThroughDataNames(view);
  for (const TracedDescriptor& d : view.trace().descriptors) {
    EXPECT_FALSE(d.hasFlag("O_CREAT")) << view.show(d.openedBy);
  }
  for (const std::size_t i : view.callsWhere([&](const SystemCall& c) {
         return isRename(c) || isUnlink(c) || c.name == "truncate" || c.name == "ftruncate" ||
                isOneOf(c.name, {"fchown", "fchmod"}) || (isWrite(c) && c.descriptor >= 0);
       })) {
    ADD_FAILURE() << "a change in a directory a run changes nothing in: " << view.show(i);
  }
}

TEST_F(SyscallTest, ConvertedDirectoryIsOnlyRead) {
  ScratchDir dir;
  writeBeta1(dir);
  traceRunIn(dir);
  const DirectoryTrace view = traceRunIn(dir);
  expectOnlyReads(view);
  // No lock file is made, and no data file is ever locked.
  for (const std::size_t i : view.callsWhere([](const SystemCall& c) { return c.name == "flock"; })) {
    ADD_FAILURE() << "a lock where nothing changes: " << view.show(i);
  }
}

// The check, also beside a stale lock file a run would remove.
TEST_F(SyscallTest, TheCheckOnlyReads) {
  ScratchDir dir;
  writeBeta1(dir);
  dir.write(kLockFileName, bytesOf(lockLine(hostName(), pidNotRunning(), "2024-05-01T10:00:00Z")));
  const Directory before = dir.snapshot();
  const DirectoryTrace view = traceRunIn(dir, {"--check"});
  expectOnlyReads(view);
  for (const TracedDescriptor& d : view.trace().descriptors) {
    EXPECT_FALSE(d.hasFlag("O_WRONLY") || d.hasFlag("O_RDWR")) << "opened for writing: " << view.show(d.openedBy);
  }
  for (const std::size_t i : view.callsWhere([&](const SystemCall& c) { return locksAnotherFile(view, c); })) {
    ADD_FAILURE() << "a lock of a file other than the lock file: " << view.show(i);
  }
  EXPECT_TRUE(dir.snapshot() == before);
}

}  // namespace
}  // namespace b1tob2::test
