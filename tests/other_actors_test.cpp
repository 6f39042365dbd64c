// The built tool while other programs work in its data directory: a second
// run of the tool at the same moment, another program holding a lock on a
// data file or writing to one during its conversion, hard links standing at
// the temporary names, other users looking at the temporary files, and a
// file-size limit with its signal at the default. Whatever they do, every
// data file stays its original, its converted or (a writer's) changed
// content, and a later run completes the conversion exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "sample_data.h"
#include "support/directory_tree.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/sample_run.h"
#include "support/scratch_dir.h"
#include "support/test_settings.h"

namespace b1tob2 {
namespace {

// The name of the user `id`, as the tool names a process's user.
std::string userNameOf(uid_t id) {
  const passwd* entry = getpwuid(id);
  return entry != nullptr ? entry->pw_name : std::to_string(id);
}

using test::Bytes;
using test::ChildProcess;
using test::Directory;
using test::fromEnvironment;
using test::kDataFileNames;
using test::kTemporaryFileNames;
using test::FileDescriptor;
using test::ProcessEnd;
using test::RunOptions;
using test::ScratchDir;
using test::ToolRun;
using test::withoutModes;
using test::Clock;
using test::isPrefix;
using test::optionsIn;
using test::printable;
using namespace std::chrono_literals;

constexpr std::size_t kFileCount = kDataFileNames.size();

// The seed of a test's random choices: B1TOB2_SEED, else drawn and shown.
std::uint32_t seedOfTest() {
  const std::size_t seed = fromEnvironment("B1TOB2_SEED", std::random_device{}());
  std::printf("random seed %zu (B1TOB2_SEED repeats it)\n", seed);
  return static_cast<std::uint32_t>(seed);
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether anything stands at `path` (a dangling link too).
bool standsAt(const std::filesystem::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// ---- What a run prints ----------------------------------------------------------

// The console of a whole run (C locale: the code page marker) on a state in
// which the files `alreadyConverted` marks hold converted data and the
// others Beta 1 records. The first `files` files only, when given: what a
// run has printed once it starts on the next one.
Bytes consoleOf(const std::array<bool, kFileCount>& alreadyConverted, std::size_t files = kFileCount) {
  std::string out = "Beta 1 to Beta 2 Conversion\r\n\r\n";
  for (std::size_t i = 0; i < files; ++i) {
    out += "\xFE Converting " + std::string(kDataFileNames[i]) + "\r\n";
    if (alreadyConverted[i]) out += "\xFE Already Converted!\r\n";
  }
  return test::bytesOf(out);
}

// Every state of the data files: each converted or not.
std::vector<std::array<bool, kFileCount>> everyState() {
  std::vector<std::array<bool, kFileCount>> states;
  for (unsigned mask = 0; mask < (1u << kFileCount); ++mask) {
    std::array<bool, kFileCount> state{};
    for (std::size_t i = 0; i < kFileCount; ++i) state[i] = (mask >> i & 1u) != 0;
    states.push_back(state);
  }
  return states;
}

// Which files a whole run reported as already converted; empty when
// `console` is not exactly what a run on some state prints.
std::optional<std::array<bool, kFileCount>> reportedState(const Bytes& console) {
  for (const auto& state : everyState()) {
    if (consoleOf(state) == console) return state;
  }
  return std::nullopt;
}

// Whether `console` is the beginning of what a run on some state prints.
bool beginsSomeRun(const Bytes& console) {
  for (const auto& state : everyState()) {
    if (isPrefix(console, consoleOf(state))) return true;
  }
  return false;
}

testing::AssertionResult endsWithReport(const Bytes& console, int status) {
  const std::regex report("Runtime error " + std::to_string(status) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  if (std::regex_search(text(console), report)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the last line is not the " << status << " report; the run printed:\n"
                                     << printable(console);
}

// ---- Data sets -------------------------------------------------------------------

// Whether `dir` holds exactly `files`, permission bits aside: the tool
// keeps them, but a test may change them and a Windows build shows its own.
bool holds(const ScratchDir& dir, const Directory& files) {
  return withoutModes(dir.snapshot()) == withoutModes(files);
}

// The four data files of `dir`, by name (a missing one fails the test).
Directory dataFilesOf(const ScratchDir& dir) {
  Directory files;
  for (const char* name : kDataFileNames) files[name] = test::file(dir.read(name));
  return files;
}

// `areas` area and `passes` pass records, and `runs` undisturbed runs on
// them.
test::SampleRun sampleRun(std::size_t areas, std::size_t passes, int runs = 1) {
  return test::SampleRun(areas, passes, 7, runs);
}

// ---- Running the tool --------------------------------------------------------------

// Reads the output of `child` to its end and reaps it. A run still going
// after `timeout`, or printing more than `maxOutput` bytes (one that loops),
// is killed and fails the test.
ProcessEnd finish(ChildProcess& child, Bytes& output, Clock::duration timeout = 30s, std::size_t maxOutput = 65536) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const ChildProcess::Read read = child.readSomeFor(std::max(left, 0ms));
    if (read == ChildProcess::Read::kEnd) break;
    if (read == ChildProcess::Read::kTimedOut || child.output().size() > maxOutput) {
      ADD_FAILURE() << "the run did not end: killed after "
                    << (read == ChildProcess::Read::kTimedOut ? "the time allowed" : "printing too much")
                    << "; it printed " << child.output().size() << " bytes, ending:\n"
                    << printable(Bytes(child.output().end() - std::min<std::ptrdiff_t>(200, static_cast<std::ptrdiff_t>(
                                                                                                child.output().size())),
                                       child.output().end()));
      EXPECT_OK(child.kill(SIGKILL));
      break;
    }
  }
  ProcessEnd end;
  EXPECT_OK(child.wait(end));
  output = child.output();
  return end;
}

ToolRun runBounded(const RunOptions& options) {
  ChildProcess child;
  ToolRun run;
  const test::Result started = child.start(options);
  EXPECT_OK(started);
  if (started.ok()) run.end = finish(child, run.output);
  return run;
}

// Sets the process's umask while it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// ---- Two runs at once --------------------------------------------------------------

// Both runs finished: each file was converted by exactly one of them, and
// the other found it converted.
void expectEachFileConvertedOnce(const std::array<bool, kFileCount>& first,
                                 const std::array<bool, kFileCount>& second) {
  for (std::size_t i = 0; i < kFileCount; ++i) {
    EXPECT_NE(first[i], second[i]) << kDataFileNames[i] << " was converted by "
                                   << (first[i] ? "neither run" : "both runs");
  }
}

using FileStates = std::array<bool, kFileCount>;

// The consoles this test expects of a run (on the original data, and on
// data all converted), checked against the tool's own.
void expectTheConsolesOfTheTool(const test::SampleRun& data) {
  ASSERT_EQ(text(data.console), text(consoleOf({})));
  ScratchDir converted;
  for (const auto& [name, entry] : data.converted) converted.write(name, entry.bytes);
  const ToolRun again = runBounded(optionsIn(converted.path()));
  ASSERT_EQ(text(again.output), text(consoleOf({true, true, true, true})));
}

// How one pair of runs goes: when the later run starts, and who is sent
// which signal when.
struct PairPlan {
  enum Kind { kNoKill, kLaterKilledWhenEarlierEnds, kOneKilledAtRandom, kKinds };
  Kind kind = kNoKill;
  Clock::duration apart{};      // from the earlier run's start to the later's
  int victim = 0;               // kOneKilledAtRandom: 0 the earlier run, 1 the later
  int signal = SIGKILL;         // kOneKilledAtRandom: what the victim is sent
  Clock::duration killAfter{};  // kOneKilledAtRandom: after the later run's start

  // The plan in words, for the failure messages of its trial.
  std::string describe() const {
    const std::string kinds[] = {"nobody killed", "the later run killed when the earlier ends",
                                 std::string(victim == 0 ? "the earlier" : "the later") + " run sent signal " +
                                     std::to_string(signal) + " after " +
                                     std::to_string(std::chrono::duration<double>(killAfter).count()) + " s"};
    return kinds[kind] + ", the later run started " + std::to_string(std::chrono::duration<double>(apart).count()) +
           " s later";
  }
};

// The plan of trial `trial`: its kind in turn, its moments drawn from
// `random` against the time of an undisturbed run.
PairPlan drawPlan(std::size_t trial, std::mt19937& random, Clock::duration runTime) {
  const auto upTo = [&](Clock::duration most) {
    return Clock::duration(std::uniform_int_distribution<Clock::rep>(0, most.count())(random));
  };
  PairPlan plan;
  plan.kind = static_cast<PairPlan::Kind>(trial % PairPlan::kKinds);
  // Mostly while the earlier run is still under way.
  plan.apart = upTo(runTime * 2 / 3);
  plan.victim = static_cast<int>(random() % 2);
  // Wine takes a Ctrl-C that comes before the program runs as its own and
  // ends with 0, so the Windows build is only killed.
  plan.signal = random() % 2 == 0 || test::toolIsWindowsBuild() ? SIGKILL : SIGINT;
  plan.killAfter = upTo(runTime * 3 / 2);
  return plan;
}

// What the two runs of a pair did: index 0 the earlier, 1 the later.
struct PairOfRuns {
  ProcessEnd ends[2];
  Bytes outputs[2];
  int sent[2] = {0, 0};  // the signal each was sent, or 0
  pid_t pids[2] = {-1, -1};
  bool overlapped = false;  // the later run started while the earlier ran
};

// Runs the pair of `plan` in `dir` to the end of both runs.
void runPair(const PairPlan& plan, const ScratchDir& dir, PairOfRuns& pair) {
  ChildProcess runs[2];
  bool finished[2] = {false, false};
  ASSERT_OK(runs[0].start(optionsIn(dir.path())));
  pair.pids[0] = runs[0].pid();
  std::this_thread::sleep_for(plan.apart);
  ASSERT_OK(runs[1].start(optionsIn(dir.path())));
  pair.pids[1] = runs[1].pid();
  pair.overlapped = !runs[0].hasEnded();
  if (plan.kind == PairPlan::kLaterKilledWhenEarlierEnds) {
    pair.ends[0] = finish(runs[0], pair.outputs[0]);
    finished[0] = true;
    EXPECT_OK(runs[1].kill(SIGKILL));
    pair.sent[1] = SIGKILL;
  } else if (plan.kind == PairPlan::kOneKilledAtRandom) {
    std::this_thread::sleep_for(plan.killAfter);
    EXPECT_OK(runs[plan.victim].kill(plan.signal));  // a finished, unreaped run takes it too
    pair.sent[plan.victim] = plan.signal;
  }
  for (int r = 0; r < 2; ++r) {
    if (!finished[r]) pair.ends[r] = finish(runs[r], pair.outputs[r]);
  }
}

// Run `r` of `pair` ended as it was told: a finished run printed what a
// run on some state prints (that state returned), a stopped one was sent
// what stopped it and printed no message. `killed` counts the stopped runs.
std::optional<FileStates> expectEndedAsTold(const PairOfRuns& pair, int r, std::size_t& killed) {
  SCOPED_TRACE(r == 0 ? "the earlier run" : "the later run");
  const ProcessEnd& end = pair.ends[r];
  const Bytes& output = pair.outputs[r];
  if (end.exitStatus == 0) {
    std::optional<FileStates> reported = reportedState(output);
    EXPECT_TRUE(reported) << "a finished run prints what a run on some state prints, not:\n" << printable(output);
    return reported;
  }
  ++killed;
  EXPECT_NE(pair.sent[r], 0) << "a run nobody stopped ended with status " << end.exitStatus << ", signal " << end.signal
                             << ":\n"
                             << printable(output);
  if (pair.sent[r] == SIGKILL) {
    EXPECT_EQ(end.signal, SIGKILL);
  } else if (pair.sent[r] == SIGINT && !(end.signal == SIGINT && output.empty())) {
    // (A Ctrl-C that comes before the tool's own code runs ends the
    // process before it printed or touched anything.)
    EXPECT_EQ(end.exitStatus, 255) << "Ctrl-C ends a run with 255";
  }
  EXPECT_TRUE(beginsSomeRun(output)) << "a stopped run prints no message:\n" << printable(output);
  return std::nullopt;
}

// A run stopped while it held the directory's lock leaves its lock file
// naming its own process, which is gone: a later run that converts
// anything removes it as stale, one that finds everything converted
// changes nothing and leaves it, so it is removed here where nothing is
// left to convert.
void expectOnlyAStoppedRunsLockFile(const ScratchDir& dir, const PairOfRuns& pair, const test::SampleRun& data) {
  if (!standsAt(dir / test::kLockFileName)) return;
  const std::string left = text(dir.read(test::kLockFileName));
  bool ofAStoppedRun = false;
  for (int r = 0; r < 2; ++r) {
    const bool named = left.empty() ||                // stopped between its creation and its line
                       test::toolIsWindowsBuild() ||  // a Windows PID is none of these
                       left.starts_with(test::hostName() + " " + std::to_string(pair.pids[r]) + " ");
    ofAStoppedRun = ofAStoppedRun || (pair.sent[r] != 0 && named);
  }
  EXPECT_TRUE(ofAStoppedRun) << "a lock file no stopped run left: \"" << left << "\"";
  if (dataFilesOf(dir) == data.converted) {
    ASSERT_EQ(unlink((dir / test::kLockFileName).c_str()), 0) << std::strerror(errno);
  }
}

TEST(OtherActors, TwoRunsAtOnceInOneDirectoryLoseNothing) {
  const std::size_t records = fromEnvironment("B1TOB2_CONCURRENT_RECORDS", 100000);
  const std::size_t trials = fromEnvironment("B1TOB2_CONCURRENT_TRIALS", 12);
  const test::SampleRun data = sampleRun(records, records, 3);
  ASSERT_TRUE(data.ready);
  ASSERT_NO_FATAL_FAILURE(expectTheConsolesOfTheTool(data));
  std::mt19937 random(seedOfTest());

  std::size_t overlapped = 0;
  std::size_t killed = 0;
  std::size_t bothFinished = 0;
  for (std::size_t trial = 0; trial < trials; ++trial) {
    const PairPlan plan = drawPlan(trial, random, data.runTime);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " + plan.describe());
    ScratchDir dir;
    data.writeOriginal(dir);
    PairOfRuns pair;
    ASSERT_NO_FATAL_FAILURE(runPair(plan, dir, pair));
    if (pair.overlapped) ++overlapped;

    const std::optional<FileStates> reported[2] = {expectEndedAsTold(pair, 0, killed),
                                                   expectEndedAsTold(pair, 1, killed)};
    if (reported[0] && reported[1]) {
      ++bothFinished;
      expectEachFileConvertedOnce(*reported[0], *reported[1]);
    }
    if (reported[0] || reported[1]) {
      // A run that finished handled every file, and nothing undoes a conversion.
      EXPECT_TRUE(dataFilesOf(dir) == data.converted) << "a run finished, yet not every file is converted";
    }
    ASSERT_NO_FATAL_FAILURE(expectOnlyAStoppedRunsLockFile(dir, pair, data));
    data.expectNothingLost(dir);
    data.expectARunCompletes(dir, false);
  }
  EXPECT_GT(overlapped, 0u) << "the two runs of a pair never ran at the same time";
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: %zu pairs of runs in one directory over %zu records "
        "(%zu ran at the same time, %zu runs stopped by a signal, %zu pairs both "
        "finished, each file converted once), no file lost\n",
        trials, 2 * records, overlapped, killed, bothFinished);
  }
}

TEST(OtherActors, TwoRunsThroughLinkedDirectoriesConvertEachFileOnce) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "POSIX symbolic links: Wine shows them as the files they lead to";
  }
  const std::size_t records = fromEnvironment("B1TOB2_CONCURRENT_RECORDS", 100000);
  const std::size_t trials = std::max<std::size_t>(fromEnvironment("B1TOB2_CONCURRENT_TRIALS", 12) / 3, 1);
  const test::SampleRun data = sampleRun(records, records);
  ASSERT_TRUE(data.ready);
  for (std::size_t trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir real;
    ScratchDir linked;
    data.writeOriginal(real);
    Directory links;
    for (const char* name : kDataFileNames) {
      ASSERT_EQ(symlink((real / name).c_str(), (linked / name).c_str()), 0) << std::strerror(errno);
      links[name] = test::link((real / name).string());
    }
    ChildProcess runs[2];
    ASSERT_OK(runs[0].start(optionsIn(real.path())));
    ASSERT_OK(runs[1].start(optionsIn(linked.path())));
    std::optional<std::array<bool, kFileCount>> reported[2];
    for (int r = 0; r < 2; ++r) {
      Bytes output;
      const ProcessEnd end = finish(runs[r], output);
      EXPECT_EQ(end.exitStatus, 0) << (r == 0 ? "the run in the directory" : "the run through links") << " printed:\n"
                                   << printable(output);
      reported[r] = reportedState(output);
      EXPECT_TRUE(reported[r]) << "not what a run on some state prints:\n" << printable(output);
    }
    if (reported[0] && reported[1]) expectEachFileConvertedOnce(*reported[0], *reported[1]);
    EXPECT_TRUE(holds(real, data.converted)) << "the directory is not exactly converted";
    EXPECT_TRUE(linked.snapshot() == links) << "the links did not stay as they were";
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: %zu pairs of runs at once, one through symbolic links, "
        "over %zu records: both exited 0, each file converted once, links kept\n",
        trials, 2 * records);
  }
}

// ---- The lock file of a run ------------------------------------------------------------

// The time now as a lock file names a run's start: UTC, to the second.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The lock file of another run on this host: written at `path` naming
// this process, and held with flock meanwhile when `flocked`, as a run holds it.
class HeldLockFile {
 public:
  HeldLockFile(const std::filesystem::path& path, bool flocked)
      : path_(path), content_(test::lockLine(test::hostName(), getpid(), utcNow())) {
    EXPECT_OK(test::writeFile(path, test::bytesOf(content_)));
    if (!flocked) return;
    fd_ = FileDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd_.valid()) << path << ": " << std::strerror(errno);
    EXPECT_EQ(flock(fd_.get(), LOCK_EX), 0) << std::strerror(errno);
  }
  // The file as it stands while the lock is held.
  test::Entry entry() const { return test::file(test::bytesOf(content_)); }
  // The run that held it is over: the file goes, then its lock.
  void remove() {
    EXPECT_EQ(unlink(path_.c_str()), 0) << std::strerror(errno);
    fd_.reset();
  }

 private:
  std::filesystem::path path_;
  std::string content_;
  FileDescriptor fd_;
};

// Reads what `child` writes to standard error until it holds `size`
// bytes, the run ends or 30 s pass.
void awaitErrors(ChildProcess& child, std::size_t size) {
  const Clock::time_point deadline = Clock::now() + 30s;
  while (child.errorOutput().size() < size && !child.hasEnded() && Clock::now() < deadline) {
    child.readSomeFor(20ms);
  }
}

TEST(OtherActors, ARunWaitsForALiveLockFileAndCtrlCStillEndsIt) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "a PID of the Linux side means nothing to a Wine process, and Wine's locks don't see a flock";
  }
  if (test::toolIsDosBuild()) GTEST_SKIP() << "DOS has no process ids and no flock";
  const test::SampleRun data = sampleRun(2000, 2000);
  ASSERT_TRUE(data.ready);
  // What the run has printed when it waits for the lock: the title alone,
  // as it takes every lock its plan names before it starts on a file.
  const Bytes printedWhenWaiting = consoleOf({}, 0);
  const struct {
    const char* what;
    bool flocked;
    bool throughLinks;  // the data files are links to another directory, which holds the lock
  } holders[] = {
      {"a lock held with flock", true, false},
      {"a lock naming a running process of this host, without flock", false, false},
      {"a lock held with flock where the data files' links lead", true, true},
  };
  enum class Then { kRemoved, kCtrlC };
  for (const auto& holder : holders) {
    for (const Then then : {Then::kCtrlC, Then::kRemoved}) {
      SCOPED_TRACE(std::string(holder.what) + (then == Then::kRemoved ? ", then removed" : ", Ctrl-C while it waits"));
      ScratchDir dir;
      ScratchDir real;
      const ScratchDir& dataDir = holder.throughLinks ? real : dir;
      data.writeOriginal(dataDir);
      const std::string lockDir = holder.throughLinks ? std::filesystem::canonical(real.path()).string() : ".";
      Directory links;
      if (holder.throughLinks) {
        for (const char* name : kDataFileNames) links[name] = test::link(lockDir + "/" + name);
        dir.materialize(links);
      }
      HeldLockFile lock(dataDir / test::kLockFileName, holder.flocked);
      Directory whileWaiting = data.original;
      whileWaiting[test::kLockFileName] = lock.entry();
      const std::string waitingLine = "b1tob2: waiting for the run (pid " + std::to_string(getpid()) + ", user " +
                                      userNameOf(getuid()) + ") that holds " + lockDir + "/" + test::kLockFileName +
                                      "; Ctrl-C stops the wait and changes nothing\n";

      RunOptions options = optionsIn(dir.path());
      options.captureStderr = true;
      ChildProcess child;
      ASSERT_OK(child.start(options));
      const Clock::time_point started = Clock::now();
      awaitErrors(child, waitingLine.size());
      const Clock::duration lineAfter = Clock::now() - started;
      EXPECT_EQ(text(child.errorOutput()), waitingLine);
      // (A lower bound only: a busy machine makes it later, never earlier.)
      EXPECT_GE(lineAfter, 800ms) << "the waiting line came before the run had waited about a second";
      EXPECT_TRUE(child.readSomeFor(1500ms) == ChildProcess::Read::kTimedOut)
          << "it goes no further while it waits, yet printed:\n"
          << printable(child.output());
      EXPECT_EQ(text(child.output()), text(printedWhenWaiting));
      EXPECT_EQ(text(child.errorOutput()), waitingLine) << "the waiting line is written once";
      EXPECT_TRUE(holds(dataDir, whileWaiting)) << "while it waits, nothing is changed, the lock file least";
      EXPECT_TRUE(!holder.throughLinks || dir.snapshot() == links) << "the links' directory changed";

      Bytes output;
      if (then == Then::kRemoved) {
        lock.remove();
        const ProcessEnd end = finish(child, output);
        EXPECT_EQ(end.exitStatus, 0) << "signal " << end.signal;
        EXPECT_EQ(text(output), text(data.console));
        EXPECT_TRUE(holds(dataDir, data.converted)) << "not exactly converted, or a lock file left";
      } else {
        EXPECT_OK(child.kill(SIGINT));
        const ProcessEnd end = finish(child, output);
        EXPECT_EQ(end.exitStatus, 255) << "signal " << end.signal;
        EXPECT_EQ(text(output), text(printedWhenWaiting)) << "Ctrl-C prints nothing";
        EXPECT_TRUE(holds(dataDir, whileWaiting)) << "the other run's lock file is its own";
      }
      EXPECT_EQ(text(child.errorOutput()), waitingLine);
      EXPECT_TRUE(!holder.throughLinks || dir.snapshot() == links) << "the links' directory changed";
    }
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: a run waited for %zu kinds of live lock file, said so once "
        "on standard error, went on once it was removed and ended with 255 on Ctrl-C "
        "while waiting\n",
        std::size(holders));
  }
}

TEST(OtherActors, ARunsLockFileNamesItsHostPidAndStartAndIsHeldWithFlock) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "a Wine process's PID is none of the Linux side's, and Wine's locks are no flock";
  }
  if (test::toolIsDosBuild()) GTEST_SKIP() << "DOS has no process ids and no flock";
  const Umask mask(022);
  const test::SampleRun data = sampleRun(100000, 100000);
  ASSERT_TRUE(data.ready);
  ScratchDir dir;
  data.writeOriginal(dir);
  const std::filesystem::path path = dir / test::kLockFileName;
  const std::time_t before = std::time(nullptr);
  ChildProcess child;
  ASSERT_OK(child.start(optionsIn(dir.path())));
  // The run stopped the moment its lock file is seen, and let go on until its line is whole.
  std::string content;
  const Clock::time_point deadline = Clock::now() + 30s;
  while (!child.hasEnded() && Clock::now() < deadline) {
    if (!standsAt(path)) continue;
    ASSERT_OK(child.kill(SIGSTOP));
    Bytes bytes;
    if (test::readFile(path, bytes).ok()) content = text(bytes);  // else gone at the run's end
    if (content.ends_with("\n")) break;
    ASSERT_OK(child.kill(SIGCONT));
  }
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(content.ends_with("\n")) << "no whole lock file seen during the run: \"" << content << "\"";
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(content, parts,
                               std::regex("(\\S+) ([0-9]+) ([0-9]{4})-([0-9]{2})-([0-9]{2})"
                                          "T([0-9]{2}):([0-9]{2}):([0-9]{2})Z\n")))
      << content;
  EXPECT_EQ(parts[1].str(), test::hostName());
  EXPECT_EQ(parts[2].str(), std::to_string(child.pid()));
  std::tm utc{};
  utc.tm_year = std::stoi(parts[3]) - 1900;
  utc.tm_mon = std::stoi(parts[4]) - 1;
  utc.tm_mday = std::stoi(parts[5]);
  utc.tm_hour = std::stoi(parts[6]);
  utc.tm_min = std::stoi(parts[7]);
  utc.tm_sec = std::stoi(parts[8]);
  const std::time_t started = timegm(&utc);
  EXPECT_TRUE(started >= before && started <= after)
      << "the start " << started << " is not between " << before << " and " << after;
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid()) << std::strerror(errno);
  EXPECT_EQ(flock(fd.get(), LOCK_SH | LOCK_NB), -1) << "the run holds no flock on its lock file";
  EXPECT_EQ(errno, EWOULDBLOCK);

  ASSERT_OK(child.kill(SIGCONT));
  Bytes output;
  const ProcessEnd end = finish(child, output);
  EXPECT_EQ(end.exitStatus, 0) << "signal " << end.signal;
  EXPECT_EQ(text(output), text(data.console));
  EXPECT_TRUE(holds(dir, data.converted)) << "not exactly converted, or the lock file left";
}

// ---- A writer during the conversion ----------------------------------------------------

// One way another program changes a data file during its conversion.
struct WriterCase {
  const char* what;
  const char* dataFile;
  const char* temporaryFile;  // the change is made the moment it holds a byte
  std::size_t areas;
  std::size_t passes;
  // Changes the open data file `fd` holding `before`; returns what it holds then.
  std::function<Bytes(int fd, const Bytes& before, std::mt19937& random)> change;
};

Bytes appendPassRecord(int fd, const Bytes& before, std::mt19937& random) {
  const Bytes record = sample::Generator(static_cast<std::uint32_t>(random())).passFile(1);
  EXPECT_EQ(pwrite(fd, record.data(), record.size(), static_cast<off_t>(before.size())),
            static_cast<ssize_t>(record.size()));
  Bytes after = before;
  after.insert(after.end(), record.begin(), record.end());
  return after;
}

Bytes overwriteAreaRecord(int fd, const Bytes& before, std::mt19937& random) {
  const std::size_t count = before.size() / sample::kAreaLength;
  const std::size_t at = random() % count * sample::kAreaLength;
  Bytes after = before;
  const Bytes record = sample::Generator(static_cast<std::uint32_t>(random())).areaFile(1);
  std::copy(record.begin(), record.end(), after.begin() + static_cast<std::ptrdiff_t>(at));
  EXPECT_NE(after, before);
  EXPECT_EQ(pwrite(fd, record.data(), record.size(), static_cast<off_t>(at)), static_cast<ssize_t>(record.size()));
  return after;
}

Bytes truncateAreas(int fd, const Bytes& before, std::mt19937& random) {
  // Anywhere from one record to half the file, often with a part record.
  const std::size_t length = std::uniform_int_distribution<std::size_t>(sample::kAreaLength, before.size() / 2)(random);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0) << std::strerror(errno);
  return Bytes(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(length));
}

// What an undisturbed run makes of the data files `dir` holds now: a run on
// a copy of them in a directory of its own.
struct Expected {
  Directory files;
  Bytes console;
};
Expected conversionOf(const ScratchDir& dir) {
  ScratchDir copy;
  copy.materialize(dataFilesOf(dir));
  ToolRun run;
  EXPECT_OK(test::runTool(optionsIn(copy.path()), run));
  EXPECT_EQ(run.end.exitStatus, 0);
  return {copy.snapshot(), run.output};
}

// Whether `path` is still the file `before` describes: the run has not
// replaced it yet.
bool stillTheFile(const std::filesystem::path& path, const struct stat& before) {
  struct stat now {};
  return stat(path.c_str(), &now) == 0 && now.st_ino == before.st_ino && now.st_dev == before.st_dev;
}

// Whether the run is still writing the temporary file at `path`, short of
// the `full` length it has when the conversion is done: it has not come to
// the checks before its rename yet.
bool stillWriting(const std::filesystem::path& path, std::size_t full) {
  struct stat now {};
  return stat(path.c_str(), &now) == 0 && static_cast<std::size_t>(now.st_size) < full;
}

// How a disturbance met the run: while it was converting, so it must stop;
// too late, so it must convert as if undisturbed; or as it came to its
// rename, between its last check and the rename itself, where a program
// that replaces files by name can't tell and either outcome is whole.
enum class Met { kInTime, kTooLate, kAtTheRename };

// Reaps `child`, a run another program disturbed: met in time (or at the
// rename, stopped) it stopped with 100 and its report and left no lock file;
// otherwise it converted everything. Met in time, a run that reads the
// changed file only afterwards (a file it had opened ahead and let go of
// again) may instead convert it as changed: `changedConverted` is then what
// it leaves, and `convertedTheChange` says so. Returns whether it stopped.
bool expectStoppedWhenMetInTime(ChildProcess& child, Met met, const test::SampleRun& data, const ScratchDir& dir,
                                const Directory* changedConverted = nullptr, bool* convertedTheChange = nullptr) {
  Bytes output;
  const ProcessEnd end = finish(child, output);
  if (met == Met::kInTime && end.exitStatus == 0 && changedConverted != nullptr && holds(dir, *changedConverted)) {
    *convertedTheChange = true;
    return false;
  }
  if (met == Met::kTooLate || (met == Met::kAtTheRename && end.exitStatus == 0)) {
    EXPECT_EQ(end.exitStatus, 0) << printable(output);
    EXPECT_TRUE(holds(dir, data.converted));
    return false;
  }
  EXPECT_EQ(end.exitStatus, 100) << "signal " << end.signal << "; it printed:\n" << printable(output);
  EXPECT_TRUE(endsWithReport(output, 100));
  EXPECT_FALSE(standsAt(dir / test::kLockFileName)) << "the stopped run left its lock file";
  return true;
}

TEST(OtherActors, ADataFileChangedDuringItsConversionStopsTheRunWith100) {
  const std::size_t records = fromEnvironment("B1TOB2_WRITER_RECORDS", 250000);
  const std::size_t trials = fromEnvironment("B1TOB2_WRITER_TRIALS", 4);
  const WriterCase cases[] = {
      {"a pass record appended", "ZAVPASS.DAT", "ZAVNODE.$$$", 100, records, appendPassRecord},
      {"an area record overwritten in place", "ZAVAREAS.DAT", "ZAVAREAS.$$$", records, 100, overwriteAreaRecord},
      {"the areas truncated", "ZAVAREAS.DAT", "ZAVAREAS.$$$", records, 100, truncateAreas},
  };
  std::mt19937 random(seedOfTest());
  std::string counts;
  std::size_t convertedChanges = 0;
  for (const WriterCase& writer : cases) {
    SCOPED_TRACE(writer.what);
    const test::SampleRun data = sampleRun(writer.areas, writer.passes);
    ASSERT_TRUE(data.ready);
    std::size_t landed = 0;
    for (std::size_t trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      ScratchDir dir;
      data.writeOriginal(dir);
      FileDescriptor fd(open((dir / writer.dataFile).c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(fd.valid()) << std::strerror(errno);
      struct stat opened {};
      ASSERT_EQ(fstat(fd.get(), &opened), 0);

      ChildProcess child;
      ASSERT_OK(child.start(optionsIn(dir.path())));
      const Clock::time_point deadline = Clock::now() + 30s;
      // Some records of it written: the run is converting that very file.
      const auto converting = [&] {
        struct stat now {};
        return stat((dir / writer.temporaryFile).c_str(), &now) == 0 && now.st_size > 0;
      };
      while (!converting() && !child.hasEnded() && Clock::now() < deadline) {
      }
      std::optional<Bytes> changed;
      Met met = Met::kTooLate;  // the change went to the replaced file: a plain run
      if (standsAt(dir / writer.temporaryFile)) {
        // Paused, the run can't come to its checks while the change is made.
        ASSERT_OK(child.kill(SIGSTOP));
        changed = writer.change(fd.get(), data.original.at(writer.dataFile).bytes, random);
        const std::size_t full = data.converted.at(writer.dataFile).bytes.size();
        if (stillWriting(dir / writer.temporaryFile, full)) {
          met = Met::kInTime;
        } else if (stillTheFile(dir / writer.dataFile, opened)) {
          met = Met::kAtTheRename;
        }
        ASSERT_OK(child.kill(SIGCONT));
      }
      fd.reset();
      std::optional<Expected> changedConverted;
      if (changed) {
        ScratchDir input;
        Directory files = data.original;
        files[writer.dataFile].bytes = *changed;
        input.materialize(files);
        changedConverted = conversionOf(input);
      }
      bool convertedTheChange = false;
      if (!expectStoppedWhenMetInTime(child, met, data, dir, changedConverted ? &changedConverted->files : nullptr,
                                      &convertedTheChange)) {
        if (convertedTheChange) ++convertedChanges;
        continue;
      }
      if (met == Met::kInTime) ++landed;
      EXPECT_TRUE(dir.read(writer.dataFile) == *changed) << writer.dataFile << " does not hold the writer's change";
      for (const char* name : kDataFileNames) {
        if (name == std::string(writer.dataFile)) continue;
        const Bytes now = dir.read(name);
        EXPECT_TRUE(now == data.original.at(name).bytes || now == data.converted.at(name).bytes) << name;
      }
      // A later run converts the changed file as it stands.
      const Expected expected = conversionOf(dir);
      const ToolRun again = runBounded(optionsIn(dir.path()));
      EXPECT_EQ(again.end.exitStatus, 0) << printable(again.output);
      EXPECT_EQ(text(again.output), text(expected.console));
      EXPECT_TRUE(holds(dir, expected.files)) << "a run afterwards does not leave the conversion of the changed data";
    }
    EXPECT_GT(landed, 0u) << "no change landed during the conversion";
    counts += std::string(counts.empty() ? "" : ", ") + writer.what + " " + std::to_string(landed) + " of " +
              std::to_string(trials);
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: a data file changed during its conversion (%s landed "
        "in time): every run stopped with 100, the change kept, a run afterwards "
        "converted it; %zu changes came before the run read the file and were converted\n",
        counts.c_str(), convertedChanges);
  }
}

// ---- A temporary file replaced under the run ------------------------------------------------

// Another program removes the run's temporary file the moment it appears
// and puts a file of its own under that name: the run, writing on into the
// file it created, must not rename the other program's file over the data file.
TEST(OtherActors, ATemporaryFileReplacedUnderTheRunStopsItWith100) {
  if (test::toolIsDosBuild()) {
    GTEST_SKIP() << "DOSBox keeps the host file of a DOS handle open itself: DOS can't tell it from the name";
  }
  const std::size_t records = fromEnvironment("B1TOB2_WRITER_RECORDS", 250000);
  const std::size_t trials = fromEnvironment("B1TOB2_WRITER_TRIALS", 4);
  const test::SampleRun data = sampleRun(records, 100);
  ASSERT_TRUE(data.ready);
  const Bytes stranger = sample::Generator(77).areaFile(3);
  std::size_t landed = 0;
  for (std::size_t trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir dir;
    data.writeOriginal(dir);
    const std::filesystem::path temporary = dir / "ZAVAREAS.$$$";
    struct stat original {};
    ASSERT_EQ(stat((dir / "ZAVAREAS.DAT").c_str(), &original), 0);
    ChildProcess child;
    ASSERT_OK(child.start(optionsIn(dir.path())));
    const Clock::time_point deadline = Clock::now() + 30s;
    while (!standsAt(temporary) && !child.hasEnded() && Clock::now() < deadline) {
    }
    ASSERT_OK(child.kill(SIGSTOP));
    // Paused before its rename: the data file is still the original.
    const Met met = standsAt(temporary) && stillTheFile(dir / "ZAVAREAS.DAT", original) ? Met::kInTime : Met::kTooLate;
    if (met == Met::kInTime) {
      ASSERT_EQ(unlink(temporary.c_str()), 0) << std::strerror(errno);
      dir.write("ZAVAREAS.$$$", stranger);
    }
    ASSERT_OK(child.kill(SIGCONT));
    if (!expectStoppedWhenMetInTime(child, met, data, dir)) continue;
    ++landed;
    EXPECT_TRUE(dir.read("ZAVAREAS.DAT") == data.original.at("ZAVAREAS.DAT").bytes)
        << "ZAVAREAS.DAT is not its original";
    EXPECT_TRUE(!standsAt(temporary) || dir.read("ZAVAREAS.$$$") == stranger) << "the other program's file was written";
    data.expectNothingLost(dir);
    data.expectARunCompletes(dir, false);
  }
  EXPECT_GT(landed, 0u) << "the run was never paused before its rename";
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: a temporary file replaced under the run (%zu of %zu in "
        "time): every run stopped with 100, the data file kept\n",
        landed, trials);
  }
}

// ---- Hard links at the temporary names ----------------------------------------------------

TEST(OtherActors, AHardLinkAtATemporaryNameChangesNothingItLinksTo) {
  const test::SampleRun data = sampleRun(300, 300);
  ASSERT_TRUE(data.ready);
  // The temporary name, and the data file linked there (none: a file elsewhere).
  const struct {
    const char* temporary;
    const char* linkOf;
  } cases[] = {
      {"ZAVBBS.$$$", "ZAVBBS.DAT"},   {"ZAVAREAS.$$$", "ZAVAREAS.DAT"}, {"ZAVCOMP.$$$", "ZAVCOMP.DAT"},
      {"ZAVNODE.$$$", "ZAVPASS.DAT"}, {"ZAVAREAS.$$$", "ZAVPASS.DAT"},  // a file still to be converted
      {"ZAVBBS.$$$", nullptr},        {"ZAVAREAS.$$$", nullptr},        {"ZAVCOMP.$$$", nullptr},
      {"ZAVNODE.$$$", nullptr},
  };
  const Bytes outsider = sample::Generator(99).areaFile(3);
  for (const auto& linked : cases) {
    SCOPED_TRACE(std::string(linked.temporary) + " a hard link of " +
                 (linked.linkOf != nullptr ? linked.linkOf : "a file elsewhere"));
    ScratchDir dir;
    ScratchDir elsewhere;
    data.writeOriginal(dir);
    elsewhere.write("OTHER.DAT", outsider);
    const std::filesystem::path source = linked.linkOf != nullptr ? dir / linked.linkOf : elsewhere / "OTHER.DAT";
    ASSERT_EQ(link(source.c_str(), (dir / linked.temporary).c_str()), 0) << std::strerror(errno);

    const ToolRun run = runBounded(optionsIn(dir.path()));
    EXPECT_EQ(run.end.exitStatus, 0) << printable(run.output);
    EXPECT_EQ(text(run.output), text(data.console));
    EXPECT_TRUE(holds(dir, data.converted)) << "not exactly an undisturbed result, or a temporary file left";
    EXPECT_TRUE(elsewhere.read("OTHER.DAT") == outsider) << "the file elsewhere was changed";
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: %zu hard links at temporary names, each run exact, "
        "no linked file changed\n",
        std::size(cases));
  }
}

// ---- Temporary files are private ------------------------------------------------------------

TEST(OtherActors, TemporaryFilesAreNeverOpenToOthers) {
  if (test::toolIsWindowsBuild()) GTEST_SKIP() << "POSIX permission bits other than read-only";
  const Umask mask(022);
  const std::size_t records = fromEnvironment("B1TOB2_WRITER_RECORDS", 250000);
  const test::SampleRun data = sampleRun(records, records);
  ASSERT_TRUE(data.ready);
  enum class Stop { kNone, kCtrlC, kFileSizeLimit };
  std::size_t seen = 0;
  for (const Stop stop : {Stop::kNone, Stop::kCtrlC, Stop::kFileSizeLimit}) {
    SCOPED_TRACE(stop == Stop::kNone ? "a whole run" : stop == Stop::kCtrlC ? "Ctrl-C" : "a file-size limit");
    ScratchDir dir;
    data.writeOriginal(dir);
    for (const char* name : kDataFileNames) ASSERT_EQ(chmod((dir / name).c_str(), 0600), 0);
    RunOptions options = optionsIn(dir.path());
    if (stop == Stop::kFileSizeLimit) {
      options.fileSizeLimit = data.converted.at("ZAVAREAS.DAT").bytes.size() / 2;
      options.ignoreFileSizeSignal = true;
    }
    ChildProcess child;
    ASSERT_OK(child.start(options));
    std::size_t looks = 0;
    std::string openToOthers;  // the first temporary file seen open to others
    bool interrupted = false;
    const auto look = [&] {
      for (const char* name : kTemporaryFileNames) {
        struct stat info {};
        if (lstat((dir / name).c_str(), &info) != 0) continue;
        ++looks;
        if ((info.st_mode & 077) != 0 && openToOthers.empty()) {
          char mode[8];
          std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
          openToOthers = std::string(name) + " with mode " + mode;
        }
      }
    };
    const Clock::time_point deadline = Clock::now() + 30s;
    while (!child.hasEnded() && Clock::now() < deadline) {
      look();
      if (stop == Stop::kCtrlC && !interrupted && standsAt(dir / "ZAVAREAS.$$$")) {
        EXPECT_OK(child.kill(SIGINT));
        interrupted = true;
      }
    }
    Bytes output;
    const ProcessEnd end = finish(child, output);
    look();  // what it left behind
    EXPECT_GT(looks, 0u) << "no temporary file was seen";
    EXPECT_EQ(openToOthers, "") << "a temporary file was open to group or others";
    seen += looks;
    if (stop == Stop::kNone) {
      EXPECT_EQ(end.exitStatus, 0);
      EXPECT_TRUE(holds(dir, data.converted));
      for (const char* name : kDataFileNames) {
        struct stat info {};
        ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name << " keeps its mode";
      }
    } else {
      EXPECT_TRUE(interrupted || stop != Stop::kCtrlC);
      EXPECT_EQ(end.exitStatus, stop == Stop::kCtrlC ? 255 : 101) << "signal " << end.signal;
      if (stop == Stop::kFileSizeLimit) {
        EXPECT_FALSE(standsAt(dir / test::kLockFileName)) << "the stopped run left its lock file";
      }
      data.expectNothingLost(dir);
    }
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: temporary files looked at %zu times during a whole run, "
        "after Ctrl-C and after a file-size limit, never open to group or others\n",
        seen);
  }
}

// ---- A file-size limit with its signal at the default ------------------------------------------

TEST(OtherActors, AFileSizeLimitWithItsSignalAtTheDefaultStopsTheRunWith101) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "a POSIX file size limit; Wine reports its EFBIG as a general failure (Win32 31)";
  }
  const test::SampleRun data = sampleRun(3000, 3000);
  ASSERT_TRUE(data.ready);
  const std::size_t limits[] = {0, data.converted.at("ZAVBBS.DAT").bytes.size() - 1,
                                data.converted.at("ZAVAREAS.DAT").bytes.size() / 2,
                                data.converted.at("ZAVPASS.DAT").bytes.size() - 1};
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    ScratchDir dir;
    data.writeOriginal(dir);
    RunOptions options = optionsIn(dir.path());
    options.fileSizeLimit = limit;
    options.ignoreFileSizeSignal = false;
    const ToolRun run = runBounded(options);
    EXPECT_EQ(run.end.exitStatus, 101) << "signal " << run.end.signal;
    EXPECT_TRUE(endsWithReport(run.output, 101));
    EXPECT_FALSE(standsAt(dir / test::kLockFileName)) << "the stopped run left its lock file";
    data.expectNothingLost(dir);
    data.expectARunCompletes(dir, false);
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] other actors: %zu file-size limits with SIGXFSZ at its default, every "
        "run stopped with 101, no file lost\n",
        std::size(limits));
  }
}

}  // namespace
}  // namespace b1tob2
