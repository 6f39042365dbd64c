// The built tool on shares, with real servers on 127.0.0.1 and real FUSE
// mounts, all started here: two "machines" (two sshfs mounts of one sshd
// export) converting the same directory at once, a connection that dies
// under a run, bindfs (libfuse, which hides a file still open at its
// rename as .fuse_hiddenNNNN), and smbnetfs over a Samba share (which
// refuses such a rename). Whatever happens, every data file stays its
// original or its conversion, and a later run completes the conversion
// exactly. Needs root, /dev/fuse and the servers and file systems; skipped
// with the reason otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "support/directory_tree.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/sample_run.h"
#include "support/scratch_dir.h"
#include "support/share_servers.h"
#include "support/syscall_trace.h"
#include "support/test_settings.h"

namespace b1tob2 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ChildProcess;
using test::Clock;
using test::Directory;
using test::fromEnvironment;
using test::DirectoryWatch;
using test::kDataFileNames;
using test::kTemporaryFileNames;
using test::optionsIn;
using test::printable;
using test::RunOptions;
using test::ScratchDir;
using test::ToolRun;

constexpr std::size_t kFileCount = kDataFileNames.size();
// Area and pass records of the data sets that need no load of their own.
constexpr std::size_t kSmallSet = 20000;
using PerFile = std::array<bool, kFileCount>;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isDataFileName(const std::string& name) {
  return std::find(kDataFileNames.begin(), kDataFileNames.end(), name) != kDataFileNames.end();
}

// Why the tool can't be run on a share here, or empty: the mounts need a
// FUSE-capable root, and the built POSIX tool must be started directly.
std::string whyNoShareRun() {
  if (test::toolIsWindowsBuild() || !test::toolLauncher().empty()) {
    return "the share tests run the built POSIX tool directly";
  }
  return test::whyNoFuse();
}

// ---- What a run prints and leaves -------------------------------------------------

// Which files a whole run (C locale) says it converted (true) or found
// converted (false); empty when `console` is not what a whole run prints.
std::optional<PerFile> convertedBy(const Bytes& console) {
  std::string rest = text(console);
  const auto take = [&](const std::string& line) {
    if (!rest.starts_with(line)) return false;
    rest.erase(0, line.size());
    return true;
  };
  if (!take("Beta 1 to Beta 2 Conversion\r\n\r\n")) return std::nullopt;
  PerFile converted{};
  for (std::size_t i = 0; i < kFileCount; ++i) {
    if (!take("\xFE Converting " + std::string(kDataFileNames[i]) + "\r\n")) return std::nullopt;
    converted[i] = !take("\xFE Already Converted!\r\n");
  }
  if (!rest.empty()) return std::nullopt;
  return converted;
}

// Whether `console` ends with the report of the run-time error `status`
// (the line of a run, or the summary of --check).
testing::AssertionResult endsWithReport(const Bytes& console, int status, bool check) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", status);
  const std::string shown = text(console);
  const std::string summary = std::string("A run now would stop with Runtime error ") + number + "." +
                              test::toolLineEnd();
  const std::string report = std::string("Runtime error ") + number + " at ";
  const std::size_t lineStart = shown.rfind('\n', shown.size() >= 2 ? shown.size() - 2 : 0);
  const std::string lastLine = shown.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
  const bool reported = check ? shown.ends_with(summary)
                              : lastLine.starts_with(report) && lastLine.size() == report.size() + 12 &&
                                    lastLine.ends_with(".\r\n");
  if (reported) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the output does not end with the " << number << " report:\n"
                                     << printable(console);
}

// Whether `dir` holds exactly `expected` and nothing else (no temporary
// file, no lock file); permission bits count unless `modes` is false.
testing::AssertionResult holdsExactly(const std::filesystem::path& dir, const Directory& expected, bool modes = true) {
  Directory found;
  if (const test::Result read = test::snapshot(dir, found); !read.ok()) {
    return testing::AssertionFailure() << read.what();
  }
  const Directory wanted = modes ? expected : test::withoutModes(expected);
  if (!modes) found = test::withoutModes(found);
  if (found == wanted) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure() << dir << " holds another state:";
  const auto entryIn = [](const Directory& files, const std::string& name) {
    const auto at = files.find(name);
    return at == files.end() ? nullptr : &at->second;
  };
  std::set<std::string> names;
  for (const Directory* files : {&std::as_const(found), &wanted}) {
    for (const auto& [name, entry] : *files) names.insert(name);
  }
  for (const std::string& name : names) {
    const test::Entry* is = entryIn(found, name);
    const test::Entry* should = entryIn(wanted, name);
    if (is != nullptr && should != nullptr && *is == *should) continue;
    failure << "\n  " << name << ": " << test::describe(is) << "; expected " << test::describe(should)
            << (is != nullptr && should != nullptr && is->bytes != should->bytes ? " (other bytes)" : "");
  }
  return failure;
}

// Every data file in `dir` is its original or its converted content, and
// none is missing; whether so (each fault fails the test).
bool nothingLost(const std::filesystem::path& dir, const test::SampleRun& data) {
  bool whole = true;
  for (const char* name : kDataFileNames) {
    Bytes now;
    if (const test::Result read = test::readFile(dir / name, now); !read.ok()) {
      ADD_FAILURE() << name << " is missing: " << read.what();
      whole = false;
    } else if (now != data.original.at(name).bytes && now != data.converted.at(name).bytes) {
      ADD_FAILURE() << name << " is neither its original nor its conversion (" << now.size() << " bytes)";
      whole = false;
    }
  }
  return whole;
}

// Empties `dir` and writes the Beta 1 data set into it.
void writeOriginals(const ScratchDir& dir, const test::SampleRun& data) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
  data.writeOriginal(dir);
}

// ---- Running the tool --------------------------------------------------------------

// A run in `dir` started through the launcher `launcher` (written here):
// `prelude`, then the tool with its standard error appended to `errors`.
RunOptions launchedIn(const std::filesystem::path& dir, const std::filesystem::path& launcher,
                      const std::filesystem::path& errors, const std::string& prelude = {}) {
  test::writeLauncher(launcher, prelude, "2>>" + test::quotedForShell(errors.string()));
  RunOptions options = optionsIn(dir);
  options.launcher = launcher;
  return options;
}

// Reads the output of `child` to its end and reaps it. A run still going
// after `timeout` is killed and fails the test.
ToolRun finish(ChildProcess& child, Clock::duration timeout = 120s) {
  const Clock::time_point deadline = Clock::now() + timeout;
  ChildProcess::Read read = ChildProcess::Read::kMore;
  while (read != ChildProcess::Read::kEnd && Clock::now() < deadline) {
    read = child.readSomeFor(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  if (read != ChildProcess::Read::kEnd) {
    ADD_FAILURE() << "the run did not end in time: killed; it printed:\n" << printable(child.output());
    EXPECT_OK(child.kill(SIGKILL));
  }
  ToolRun run;
  EXPECT_OK(child.wait(run.end));
  run.output = child.output();
  return run;
}

ToolRun runBounded(const RunOptions& options) {
  ChildProcess child;
  const test::Result started = child.start(options);
  EXPECT_OK(started);
  return started.ok() ? finish(child) : ToolRun{};
}

// Reads the output of `child` until it holds `line`, or ends, or 30 s
// pass; whether it holds the line.
bool readUntil(ChildProcess& child, const std::string& line) {
  const Clock::time_point deadline = Clock::now() + 30s;
  while (text(child.output()).find(line) == std::string::npos) {
    if (Clock::now() >= deadline || child.readSomeFor(100ms) == ChildProcess::Read::kEnd) {
      return text(child.output()).find(line) != std::string::npos;
    }
  }
  return true;
}

// Waits until `name` is created in the watched directory, or `run` ends,
// or 30 s pass; whether it was created.
bool waitForCreation(DirectoryWatch& watch, const std::string& name, const ChildProcess& run) {
  const auto created = [&](const DirectoryWatch::Event& event) { return event.isCreate() && event.name == name; };
  const Clock::time_point deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (watch.waitFor(created, 20ms)) return true;
    if (run.hasEnded()) return watch.waitFor(created, 0ms);
  }
  return false;
}

// ---- sshfs: two machines, one export -------------------------------------------------

// An sshd on 127.0.0.1 exporting one directory, mounted twice through
// sshfs: each mount stands for a machine of its own.
class SshfsShare : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = whyNoShareRun(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = server_.start(work_.path()); !why.empty()) GTEST_SKIP() << why;
    for (int m = 0; m < 2; ++m) {
      if (const std::string why = mount(m); !why.empty()) GTEST_SKIP() << why;
    }
  }

  // (Re)mounts the export as machine `m`; why it failed, or empty.
  std::string mount(int m) {
    return mounts_[m].mount(server_, export_.path(), work_ / ("machine" + std::to_string(m + 1)), work_.path());
  }

  ScratchDir work_;    // keys, configurations, logs, mount points, launchers
  ScratchDir export_;  // the directory both machines convert
  test::SshServer server_;
  test::SshfsMount mounts_[2];
};

TEST_F(SshfsShare, TwoMachinesConvertingOneExportAtOnceLoseNothing) {
  const std::size_t records = fromEnvironment("B1TOB2_SHARE_RECORDS", 100000);
  const std::size_t pairs = fromEnvironment("B1TOB2_SHARE_PAIRS", 40);
  const test::SampleRun data(records, records, 7, 1);
  ASSERT_TRUE(data.ready);
  ASSERT_TRUE(convertedBy(data.console) == PerFile({true, true, true, true})) << printable(data.console);

  // When the second run starts, the first's temporary file `trigger` has
  // just appeared; then the first runs on, or is stopped while the second
  // runs, or the second is stopped once it makes its own `trigger` (a run
  // that took the first's name), until the first has ended.
  enum Plan { kBothRun, kFirstStopped, kSecondStopped, kPlans };
  const char* const planned[] = {"both ran on", "the first stopped at it for up to 3 s",
                                 "the second stopped at its own until the first ended"};
  std::size_t overlapped = 0;          // the second run started while the first ran
  std::size_t stops[kPlans] = {};      // runs stopped as planned
  std::size_t secondWaited = 0;        // the second still ran 3 s after the first stopped
  std::size_t damaged = 0;             // pairs that left a data file lost or garbled
  std::map<int, std::size_t> endings;  // exit status (-signal) of the two runs
  for (std::size_t pair = 0; pair < pairs; ++pair) {
    const Plan plan = static_cast<Plan>(pair % kPlans);
    const std::string trigger = kTemporaryFileNames[pair / kPlans % kFileCount];
    SCOPED_TRACE("pair " + std::to_string(pair) + ": the second run started when " + trigger + " appeared, " +
                 planned[plan]);
    writeOriginals(export_, data);
    DirectoryWatch watch(export_.path());
    ASSERT_TRUE(watch.error().empty()) << watch.error();
    const std::filesystem::path errors[2] = {work_ / "first.err", work_ / "second.err"};
    for (const auto& file : errors) std::filesystem::remove(file);
    bool lost = false;

    ChildProcess runs[2];
    ASSERT_OK(runs[0].start(launchedIn(mounts_[0].path(), work_ / "first", errors[0])));
    const bool firstStopped = waitForCreation(watch, trigger, runs[0]) && plan == kFirstStopped;
    if (firstStopped) {
      EXPECT_OK(runs[0].kill(SIGSTOP));
      ++stops[plan];
    }
    ASSERT_OK(runs[1].start(launchedIn(mounts_[1].path(), work_ / "second", errors[1])));
    if (!runs[0].hasEnded()) ++overlapped;
    if (firstStopped) {
      // The second runs while the first is stopped: it finishes, or waits.
      if (!test::waitUntil([&] { return runs[1].hasEnded(); }, 3s)) ++secondWaited;
      EXPECT_OK(runs[0].kill(SIGCONT));
    }
    if (plan == kSecondStopped && waitForCreation(watch, trigger, runs[0])) {
      EXPECT_OK(runs[1].kill(SIGSTOP));
      ++stops[plan];
      EXPECT_TRUE(test::waitUntil([&] { return runs[0].hasEnded(); }, 120s)) << "the first run did not end";
      lost = !nothingLost(export_.path(), data);  // what a crash of the second would leave
      EXPECT_OK(runs[1].kill(SIGCONT));
    }

    std::optional<PerFile> reported[2];
    for (int r = 0; r < 2; ++r) {
      const ToolRun run = finish(runs[r]);
      ++endings[run.end.exitStatus >= 0 ? run.end.exitStatus : -run.end.signal];
      reported[r] = convertedBy(run.output);
      EXPECT_TRUE(run.end.exitStatus == 0 && reported[r])
          << (r == 0 ? "the first" : "the second") << " run, which nobody ended, exited with " << run.end.exitStatus
          << " (signal " << run.end.signal << "); it printed:\n"
          << printable(run.output) << "and on standard error:\n"
          << contentOf(errors[r]);
    }
    if (reported[0] && reported[1]) {
      for (std::size_t i = 0; i < kFileCount; ++i) {
        EXPECT_NE((*reported[0])[i], (*reported[1])[i])
            << kDataFileNames[i] << " was converted by " << ((*reported[0])[i] ? "both runs" : "neither run");
      }
    }
    if (!nothingLost(export_.path(), data) || lost) ++damaged;
    const ToolRun third = runBounded(optionsIn(mounts_[0].path()));
    EXPECT_EQ(third.end.exitStatus, 0) << "a third run printed:\n" << printable(third.output);
    EXPECT_TRUE(holdsExactly(export_.path(), data.converted)) << "after a third run";
  }
  std::string statuses;
  for (const auto& [status, count] : endings) {
    statuses += (statuses.empty() ? "" : ", ") + std::to_string(count) + " x " +
                (status >= 0 ? "exit " + std::to_string(status) : "signal " + std::to_string(-status));
  }
  std::printf(
      "[summary] shares: %zu pairs of runs on two sshfs mounts of one export over %zu records "
      "(%zu ran at the same time; %zu times the first stopped at its temporary file, the second still "
      "running 3 s later in %zu; %zu times the second stopped at its own); runs ended: %s; "
      "%zu pairs lost or garbled a data file\n",
      pairs, 2 * records, overlapped, stops[kFirstStopped], secondWaited, stops[kSecondStopped], statuses.c_str(),
      damaged);
  EXPECT_GT(overlapped, 0u) << "the two runs of a pair never ran at the same time";
}

TEST_F(SshfsShare, ADeadConnectionStopsTheRunWithADeviceError) {
  const test::SampleRun data(kSmallSet, kSmallSet, 7, 1);
  ASSERT_TRUE(data.ready);
  struct DeadCase {
    const char* name;
    std::vector<std::string> arguments;
    // The line after which the run is stopped, the connection cut and the
    // run continued; none: cut while its launcher waits in the mount.
    const char* cutAfter;
    std::set<int> statuses;  // the device errors it may stop with
  };
  const DeadCase cases[] = {
      {"cut between ZAVBBS.DAT and ZAVAREAS.DAT", {}, "\xFE Converting ZAVAREAS.DAT\r\n", {152, 160, 161}},
      {"cut between ZAVCOMP.DAT and ZAVPASS.DAT", {}, "\xFE Converting ZAVPASS.DAT\r\n", {152, 160, 161}},
      {"a run started on the dead mount", {}, nullptr, {152}},
      {"--check on the dead mount", {"--check"}, nullptr, {152, 161}},
  };
  const std::filesystem::path gate = work_ / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  std::map<int, std::size_t> stops;
  std::size_t completed = 0;  // later runs that left exactly the conversion
  for (const DeadCase& deadCase : cases) {
    SCOPED_TRACE(deadCase.name);
    ASSERT_EQ(mount(0), "");
    writeOriginals(export_, data);
    const std::filesystem::path errors = work_ / "dead.err";
    std::filesystem::remove(errors);
    RunOptions options = launchedIn(mounts_[0].path(), work_ / "dead", errors,
                                    deadCase.cutAfter != nullptr ? "" : "read go < " + test::quotedForShell(gate));
    options.arguments = deadCase.arguments;
    ChildProcess run;
    ASSERT_OK(run.start(options));
    if (deadCase.cutAfter != nullptr) {
      ASSERT_TRUE(readUntil(run, deadCase.cutAfter)) << printable(run.output());
      ASSERT_OK(run.kill(SIGSTOP));
    }
    ASSERT_OK(mounts_[0].cutConnection());
    EXPECT_TRUE(test::waitUntil([&] { return !mounts_[0].fuse().daemonRunning(); }, 10s))
        << "sshfs goes on without its connection";
    if (deadCase.cutAfter != nullptr) {
      ASSERT_OK(run.kill(SIGCONT));
    } else {
      std::ofstream(gate) << "go\n";
    }
    const ToolRun end = finish(run);
    ++stops[end.end.exitStatus];
    const std::string said = text(end.output) + contentOf(errors);
    EXPECT_TRUE(deadCase.statuses.contains(end.end.exitStatus))
        << "it ended with " << end.end.exitStatus << " (signal " << end.end.signal << "), printing:\n"
        << printable(end.output) << "and on standard error:\n"
        << contentOf(errors);
    EXPECT_TRUE(endsWithReport(end.output, end.end.exitStatus, !deadCase.arguments.empty()));
    for (const char* missing : {"File not Found", ": not found"}) {
      EXPECT_EQ(said.find(missing), std::string::npos) << "a dead mount is no missing file:\n" << said;
    }

    // Mounted again, each data file is its original or its conversion, and
    // a run there completes the conversion exactly.
    ASSERT_EQ(mount(0), "");
    nothingLost(mounts_[0].path(), data);
    const ToolRun again = runBounded(optionsIn(mounts_[0].path()));
    EXPECT_EQ(again.end.exitStatus, 0) << printable(again.output);
    const testing::AssertionResult exact = holdsExactly(export_.path(), data.converted);
    EXPECT_TRUE(exact) << "after a run on the mount made again";
    if (again.end.exitStatus == 0 && exact) ++completed;
  }
  std::string statuses;
  for (const auto& [status, count] : stops) {
    statuses += (statuses.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
  }
  std::printf(
      "[summary] shares: sshfs connection killed under %zu runs (two mid-run, one before a run, one "
      "before --check): exit statuses %s; after remounting, %zu later runs left exactly the conversion\n",
      std::size(cases), statuses.c_str(), completed);
}

// ---- bindfs: libfuse without hard_remove -----------------------------------------------

// A Beta 1 data set in a backing directory, mounted through bindfs.
class BindfsShare : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = whyNoShareRun(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = test::whyMissing({"bindfs:bindfs"}); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(data_.ready);
    data_.writeOriginal(backing_);
    const std::filesystem::path where = work_ / "mnt";
    const std::string why =
        mount_.mount({test::findProgram("bindfs"), "-f", backing_.path(), where}, where, work_ / "bindfs.log");
    if (!why.empty()) GTEST_SKIP() << why;
  }

  test::SampleRun data_{kSmallSet, kSmallSet, 7, 1};
  ScratchDir work_;
  ScratchDir backing_;
  test::FuseMount mount_;
};

TEST_F(BindfsShare, EachDataFileNameStaysInTheBackingDirectoryThroughItsReplacement) {
  DirectoryWatch watch(backing_.path());
  ASSERT_TRUE(watch.error().empty()) << watch.error();
  const ToolRun run = runBounded(optionsIn(mount_.path()));
  EXPECT_EQ(run.end.exitStatus, 0) << printable(run.output);
  EXPECT_EQ(text(run.output), text(data_.console));

  const std::vector<DirectoryWatch::Event>& events = watch.events();
  EXPECT_FALSE(watch.overflowed());
  std::set<std::string> replaced;
  std::size_t hidden = 0;
  for (const DirectoryWatch::Event& event : events) {
    if (event.isMovedTo() && isDataFileName(event.name)) replaced.insert(event.name);
    if ((event.isCreate() || event.isMovedTo()) && event.name.starts_with(".fuse_hidden")) ++hidden;
    if (!event.takesNameAway() || !isDataFileName(event.name)) continue;
    // A rename of the temporary file over the data file shows only as the
    // temporary name moving; the data file's own name never goes.
    std::string then = "nothing";
    for (const DirectoryWatch::Event& other : events) {
      if (other.isMovedTo() && event.cookie != 0 && other.cookie == event.cookie) then = test::describe(other);
    }
    ADD_FAILURE() << event.name << " was absent from the backing directory for a moment: " << test::describe(event)
                  << ", then " << then;
  }
  EXPECT_EQ(replaced.size(), kFileCount) << "the watch saw every data file replaced by a rename";
  EXPECT_TRUE(holdsExactly(backing_.path(), data_.converted));
  std::printf(
      "[summary] shares: bindfs: a run over %zu records, %zu names created, moved or deleted in the backing directory, "
      "%zu .fuse_hidden files, %zu of %zu data files replaced by one rename each\n",
      2 * kSmallSet, events.size(), hidden, replaced.size(), kFileCount);
}

TEST_F(BindfsShare, NoDescriptorOfADataFileIsOpenAtItsRename) {
  const std::filesystem::path strace = test::findProgram("strace");
  if (strace.empty()) GTEST_SKIP() << "no strace (Debian: strace)";
  const std::filesystem::path trace = work_ / "trace";
  RunOptions options = optionsIn(mount_.path());
  options.environment = test::tracedEnvironmentWith({"LC_ALL=C"});
  options.launcher = work_ / "traced";
  test::writeScript(options.launcher,
                    "exec " + test::quotedForShell(strace) +
                        " -f -qq -y -e trace=openat,?open,?creat,?openat2,close,?rename,renameat,?renameat2 -o " +
                        test::quotedForShell(trace) + " \"$@\" 2>" + test::quotedForShell(work_ / "strace.log"));
  const ToolRun run = runBounded(options);
  ASSERT_EQ(run.end.exitStatus, 0) << printable(run.output) << contentOf(work_ / "strace.log");
  EXPECT_TRUE(holdsExactly(backing_.path(), data_.converted));

  const test::SyscallTrace calls = test::parseSyscallTrace(contentOf(trace));
  EXPECT_TRUE(calls.unreadable.empty()) << calls.unreadable.front();
  const std::string dir = std::filesystem::canonical(mount_.path()).string();
  // The path a rename's target names, made absolute.
  const auto targetOf = [&](const test::SystemCall& call) {
    const bool at = call.name != "rename";
    if (call.arguments.size() < (at ? 4u : 2u)) return std::string();
    const std::string name = test::unquoted(call.arguments[at ? 3 : 1]);
    return name.starts_with("/") ? name : (at ? test::shownPath(call.arguments[2]) : dir) + "/" + name;
  };
  for (const char* name : kDataFileNames) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::vector<std::size_t> renames;
    for (std::size_t i = 0; i < calls.calls.size(); ++i) {
      const test::SystemCall& call = calls.calls[i];
      if (call.name.starts_with("rename") && call.succeeded() && targetOf(call) == path) renames.push_back(i);
    }
    ASSERT_EQ(renames.size(), 1u) << "one rename onto the data file";
    const test::SystemCall& rename = calls.calls[renames[0]];
    for (const test::TracedDescriptor& descriptor : calls.descriptors) {
      if (descriptor.path != path || !calls.calls[descriptor.openedBy].before(rename)) continue;
      EXPECT_TRUE(descriptor.closedBy && calls.calls[*descriptor.closedBy].before(rename))
          << "the descriptor opened at trace line " << calls.calls[descriptor.openedBy].end + 1 << " ("
          << descriptor.flags << ") is still open at the rename (trace line " << rename.end + 1
          << "): libfuse moves the data file away to .fuse_hiddenNNNN first";
    }
  }
  if (!HasFailure()) {
    std::printf("[summary] shares: bindfs: %zu system calls traced, no data file open at its rename\n",
                calls.calls.size());
  }
}

// ---- smbnetfs over Samba ---------------------------------------------------------------

TEST(SmbShare, ARunThroughSmbnetfsConvertsAsNativelyAndASecondChangesNothing) {
  if (const std::string why = whyNoShareRun(); !why.empty()) GTEST_SKIP() << why;
  const test::SampleRun data(kSmallSet, kSmallSet, 7, 1);
  ASSERT_TRUE(data.ready);
  ScratchDir work;
  ScratchDir share;
  data.writeOriginal(share);
  test::SambaServer server;
  if (const std::string why = server.start(work.path(), share.path()); !why.empty()) GTEST_SKIP() << why;
  test::SmbnetfsMount mount;
  if (const std::string why = mount.mount(server, work / "mnt", work.path()); !why.empty()) GTEST_SKIP() << why;

  // The check sees the share as a run then finds it (smbnetfs reports no
  // size of its file system at all), and changes nothing.
  RunOptions checking = optionsIn(mount.share());
  checking.arguments = {"--check"};
  const ToolRun check = runBounded(checking);
  EXPECT_EQ(check.end.exitStatus, 0) << printable(check.output);
  EXPECT_TRUE(
      text(check.output).ends_with("Nothing was changed. A run now would convert 4 files." + test::toolLineEnd()))
      << printable(check.output);
  EXPECT_TRUE(holdsExactly(share.path(), data.original, false)) << "after the check";

  // Samba shows its own permission bits; the bytes and names must match.
  const ToolRun run = runBounded(optionsIn(mount.share()));
  EXPECT_EQ(run.end.exitStatus, 0) << printable(run.output) << test::tailOf(mount.log());
  EXPECT_EQ(text(run.output), text(data.console));
  EXPECT_TRUE(holdsExactly(share.path(), data.converted, false));

  ScratchDir native;
  native.materialize(data.converted);
  const ToolRun nativeAgain = runBounded(optionsIn(native.path()));
  const ToolRun again = runBounded(optionsIn(mount.share()));
  EXPECT_EQ(again.end.exitStatus, 0) << printable(again.output);
  EXPECT_EQ(text(again.output), text(nativeAgain.output));
  EXPECT_TRUE(holdsExactly(share.path(), data.converted, false)) << "after the second run";
  if (!HasFailure()) {
    std::printf(
        "[summary] shares: smbnetfs over Samba on 127.0.0.1:%d: a run over %zu records converted "
        "as natively, a second run changed nothing\n",
        server.port(), 2 * kSmallSet);
  }
}

}  // namespace
}  // namespace b1tob2
