// How the built tool stops: a run that stops with a run-time error says on
// standard error which file and operation failed and why, and leaves
// neither its temporary file nor its lock file; a run ended by a signal or
// Ctrl-C removes them as well, then ends by that signal (Ctrl-C: 255). A
// data file left in the Beta 1 layout because it can't be opened is named.
// A SIGKILL at any moment leaves every data file as it was, or every one
// converted, or the commit record, and the next run finishes the conversion.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/sample_run.h"
#include "support/scratch_dir.h"
#include "support/test_settings.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::ChildProcess;
using test::Clock;
using test::optionsIn;
using test::ProcessEnd;
using test::RunOptions;
using test::ScratchDir;
using test::ToolRun;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The end of a line of standard error on the host of the tool under test.
std::string lineEnd() { return test::toolIsWindowsBuild() || test::toolIsDosBuild() ? "\r\n" : "\n"; }

// The host's words for a failure: POSIX strerror, or the Windows system's
// message as Wine gives it.
std::string hostWords(const char* posix, const char* windows) { return test::toolIsWindowsBuild() ? windows : posix; }

// What the tool put on standard error is `expected`; the DOS build's
// standard error stays inside DOSBox.
void expectStandardError(const ToolRun& run, const std::string& expected) {
  if (!test::toolIsDosBuild()) {
    EXPECT_EQ(text(run.errors), expected);
  }
}

// Neither a temporary file of the run nor its lock file is in `dir`.
void expectNoFileOfTheRun(const ScratchDir& dir) {
  for (const char* name : test::kTemporaryFileNames) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name << " was left";
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / test::kLockFileName)))
      << "the lock file was left";
}

// A stop the run foresaw before it changed anything: its report follows the
// title alone, without a "Converting" line, with the status `status`, and
// every data file of `dir` still holds its original bytes.
void expectStoppedBeforeAnyChange(const ToolRun& run, int status, const ScratchDir& dir, const test::SampleRun& data) {
  EXPECT_EQ(run.end.exitStatus, status);
  char report[64];
  std::snprintf(report, sizeof report, "Beta 1 to Beta 2 Conversion\r\n\r\nRuntime error %03d at ", status);
  const std::string output = text(run.output);
  EXPECT_TRUE(output.starts_with(report) && output.ends_with(".\r\n") &&
              output.find("\n", std::strlen(report)) == output.size() - 1)
      << test::printable(run.output);
  for (const char* name : test::kDataFileNames) {
    EXPECT_TRUE(dir.read(name) == data.original.at(name).bytes) << name << " was changed";
  }
}

// Waits until the temporary file `name` stands in `dir` (true), or the run
// ended.
bool awaitFile(const ScratchDir& dir, const char* name, const ChildProcess& child) {
  const auto deadline = test::Clock::now() + std::chrono::seconds(60);
  while (test::Clock::now() < deadline && !child.hasEnded()) {
    if (std::filesystem::exists(dir / name)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST(Stop, ASignalMidRunRemovesTheTemporaryAndTheLockFileThenEndsByIt) {
  if (test::toolIsDosBuild()) GTEST_SKIP() << "DOSBox passes no signal or Ctrl-C to the DOS program";
  // Large enough that a signal sent once the temporary file of the area
  // records appears lands while that file is being written.
  const test::SampleRun data(120000, 120000, 11, 1);
  ASSERT_TRUE(data.ready);
  const struct {
    int signal;
    const char* beyondWindows;  // why a Windows build under Wine can't hold it
  } cases[] = {
      {SIGTERM, "Wine ends a Windows program on SIGTERM without a console event"},
      {SIGHUP, "Wine ends a Windows program on SIGHUP without a console event"},
      {SIGQUIT, "Wine ends a Windows program on SIGQUIT without a console event"},
      {SIGINT, nullptr},  // Wine passes it on as Ctrl-C
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    if (test::toolIsWindowsBuild() && c.beyondWindows != nullptr) {
      std::printf("[skipped] signal %d: %s\n", c.signal, c.beyondWindows);
      continue;
    }
    ScratchDir dir;
    data.writeOriginal(dir);
    RunOptions options = optionsIn(dir.path());
    options.captureStderr = true;
    ChildProcess child;
    ASSERT_OK(child.start(options));
    // The many area records are being converted now.
    ASSERT_TRUE(awaitFile(dir, "ZAVAREAS.$$$", child)) << "the run ended before ZAVAREAS.$$$ appeared";
    ASSERT_OK(child.kill(c.signal));
    ProcessEnd end;
    ASSERT_OK(child.wait(end));
    if (c.signal == SIGINT) {
      EXPECT_EQ(end.exitStatus, 255) << "Ctrl-C ends the run with 255";
    } else {
      EXPECT_EQ(end.signal, c.signal) << "the run ended with status " << end.exitStatus;
    }
    EXPECT_TRUE(test::isPrefix(child.output(), data.console)) << "an interrupted run prints no message";
    EXPECT_EQ(text(child.errorOutput()), "");
    expectNoFileOfTheRun(dir);
    data.expectNothingLost(dir);
    data.expectARunCompletes(dir);
  }
}

// The record that stands, from before the first rename of a run's commit
// until after its last, for the conversion of every file it names.
constexpr const char* kCommitRecordName = "B1TOB2.CMT";

// Where a SIGKILL may leave a directory.
enum class KilledState { kAsItWas, kConverted, kCommitted };

// The data file `i` in the directory `now` in a few words, for a failure.
std::string describeDataFile(const test::Directory& now, const test::SampleRun& data, std::size_t i) {
  const char* name = test::kDataFileNames[i];
  const auto found = now.find(name);
  if (found == now.end()) return std::string(name) + " missing";
  if (found->second.bytes == data.original.at(name).bytes) return std::string(name) + " as it was";
  if (found->second.bytes == data.converted.at(name).bytes) return std::string(name) + " converted";
  return std::string(name) + " half-written (" + std::to_string(found->second.bytes.size()) + " bytes)";
}

// Whether the entry `name` of `now` holds `bytes`.
bool holds(const test::Directory& now, const char* name, const Bytes& bytes) {
  const auto found = now.find(name);
  return found != now.end() && found->second.isFile() && found->second.bytes == bytes;
}

// The state a SIGKILL left a directory holding `now` in: every data file as
// it was, or every one converted, or the commit record beside data files
// each converted or as it was with its converted temporary file, ready for
// the next run to put in place. A failure names each data file's content.
testing::AssertionResult killedStateOf(const test::Directory& now, const test::SampleRun& data, KilledState& state) {
  bool asItWas = true;
  bool converted = true;
  bool ready = true;
  std::string files;
  for (std::size_t i = 0; i < test::kDataFileNames.size(); ++i) {
    const char* name = test::kDataFileNames[i];
    const bool original = holds(now, name, data.original.at(name).bytes);
    const bool done = holds(now, name, data.converted.at(name).bytes);
    asItWas = asItWas && original;
    converted = converted && done;
    ready = ready && (done || (original && holds(now, test::kTemporaryFileNames[i], data.converted.at(name).bytes)));
    files += (i == 0 ? "" : ", ") + describeDataFile(now, data, i);
  }
  if (now.contains(kCommitRecordName)) {
    state = KilledState::kCommitted;
    if (ready) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the commit record stands, but not every converted file is ready: " << files;
  }
  state = asItWas ? KilledState::kAsItWas : KilledState::kConverted;
  if (asItWas || converted) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "a mixed directory without a commit record: " << files;
}

// How a run killed with SIGKILL ended.
struct Killed {
  bool bySignal = false;  // else it had ended before the signal came
  bool printed = false;   // it had started to report
};

// Starts a run on the original data, waits with `wait(child)`, then kills
// it with SIGKILL.
template <typename Wait>
Killed killWhen(const test::SampleRun& data, const ScratchDir& dir, Wait wait) {
  data.writeOriginal(dir);
  ChildProcess child;
  EXPECT_OK(child.start(optionsIn(dir.path())));
  wait(child);
  EXPECT_OK(child.kill(SIGKILL));  // a finished, unreaped child takes it too
  ProcessEnd end;
  EXPECT_OK(child.wait(end));
  return {end.signal == SIGKILL, !child.output().empty()};
}

// Waits until the run's commit has begun: its first temporary file,
// ZAVBBS.$$$, has appeared and is gone again, renamed over its data file
// (or the run ended). Polls without a pause, as the renames that follow take
// microseconds.
void awaitTheFirstRename(const ScratchDir& dir, const ChildProcess& child) {
  const std::string first = (dir / test::kTemporaryFileNames[0]).string();
  bool seen = false;
  while (!child.hasEnded()) {
    const bool there = access(first.c_str(), F_OK) == 0;
    if (seen && !there) return;
    seen = seen || there;
  }
}

// How many kills left each state, and how many came while the run was under
// way.
struct KillCounts {
  std::size_t landed[3] = {};  // by KilledState
  std::size_t underWay = 0;
};

// The state the kill `killed` left in `dir` is one of the three (counted in
// `counts`), and a second run leaves exactly the converted files.
void expectAKilledStateThenARunCompletes(const ScratchDir& dir, const test::SampleRun& data, const Killed& killed,
                                         KillCounts& counts) {
  const test::Directory now = dir.snapshot();
  if (killed.bySignal && (killed.printed || now != data.original)) ++counts.underWay;
  KilledState state{};
  EXPECT_TRUE(killedStateOf(now, data, state));
  ++counts.landed[static_cast<std::size_t>(state)];
  data.expectARunCompletes(dir);
  expectNoFileOfTheRun(dir);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / kCommitRecordName)))
      << "the commit record was left";
}

// SIGKILLs at moments drawn from a seed, one in each of 20 equal parts of
// an undisturbed run, and 4 more as soon as the commit's first rename is
// seen, while the other data files are still being renamed.
TEST(Stop, ASigkillAtAnyMomentLeavesTheDirectoryAsItWasConvertedOrCommitted) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "a SIGKILL ends Wine's process, not the Windows program as its host would";
  }
  if (test::toolIsDosBuild()) GTEST_SKIP() << "a SIGKILL ends DOSBox, not the DOS program";
  constexpr std::size_t kRecords = 60000;  // in each of the two many-record files: a run of tens of milliseconds
  constexpr std::size_t kSpreadKills = 20;
  constexpr std::size_t kCommitKills = 4;
  const auto seed = static_cast<std::uint32_t>(test::fromEnvironment("B1TOB2_KILL_SEED", std::random_device{}()));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (B1TOB2_KILL_SEED=" + std::to_string(seed) + " repeats it)");
  const test::SampleRun data(kRecords, kRecords, 13, 1);
  ASSERT_TRUE(data.ready);
  std::mt19937 random(seed);
  const Clock::duration part = data.runTime / static_cast<Clock::rep>(kSpreadKills);
  std::uniform_int_distribution<Clock::rep> within(0, part.count());
  KillCounts counts;
  for (std::size_t i = 0; i < kSpreadKills; ++i) {
    const Clock::duration delay = part * static_cast<Clock::rep>(i) + Clock::duration(within(random));
    SCOPED_TRACE("SIGKILL after " + std::to_string(std::chrono::duration<double, std::milli>(delay).count()) + " ms");
    ScratchDir dir;
    const Killed killed = killWhen(data, dir, [&](const ChildProcess&) { std::this_thread::sleep_for(delay); });
    expectAKilledStateThenARunCompletes(dir, data, killed, counts);
  }
  for (std::size_t i = 0; i < kCommitKills; ++i) {
    SCOPED_TRACE("SIGKILL at the commit's first rename");
    ScratchDir dir;
    const Killed killed = killWhen(data, dir, [&](const ChildProcess& child) { awaitTheFirstRename(dir, child); });
    expectAKilledStateThenARunCompletes(dir, data, killed, counts);
  }
  EXPECT_GT(counts.underWay, 0u) << "every SIGKILL landed before the run started or after it ended";
  if (!HasFailure()) {
    std::printf(
        "[summary] SIGKILL: %zu kills spread over a %.1f ms run of %zu records (seed %u) and %zu at its commit, "
        "%zu under way: %zu left it as it was, %zu converted, %zu with the commit record; a second run converted "
        "every one exactly\n",
        kSpreadKills, std::chrono::duration<double, std::milli>(data.runTime).count(), 2 * kRecords, seed, kCommitKills,
        counts.underWay, counts.landed[0], counts.landed[1], counts.landed[2]);
  }
}

// A file-size limit fails the first write past it with EFBIG: the run
// names the file it was writing (its lock file's line, or a temporary
// file) and stops with 101, removing what it made.
TEST(Stop, AFullDiskNamesTheTemporaryFileAndRemovesIt) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "a POSIX file size limit; Wine reports its EFBIG as a general failure (Win32 31)";
  }
  if (test::toolIsDosBuild()) GTEST_SKIP() << "a POSIX file size limit would bind DOSBox, not the DOS program";
  const test::SampleRun data(3000, 3000, 5, 1);
  ASSERT_TRUE(data.ready);
  const struct {
    std::size_t limit;
    const char* file;  // the first one written past the limit
  } cases[] = {{0, test::kLockFileName}, {100, "ZAVBBS.$$$"}, {65536, "ZAVAREAS.$$$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("file size limit " + std::to_string(c.limit));
    ScratchDir dir;
    data.writeOriginal(dir);
    RunOptions options = optionsIn(dir.path());
    options.fileSizeLimit = c.limit;
    options.ignoreFileSizeSignal = true;
    options.captureStderr = true;
    ToolRun run;
    ASSERT_OK(test::runTool(options, run));
    EXPECT_EQ(run.end.exitStatus, 101);
    EXPECT_NE(text(run.output).rfind("Runtime error 101 at "), std::string::npos) << text(run.output);
    EXPECT_EQ(text(run.errors), "b1tob2: " + std::string(c.file) + ": can't write: File too large\n");
    expectNoFileOfTheRun(dir);
    data.expectNothingLost(dir);
  }
}

// A directory the run may not create files in stops it with 5 before it
// changes anything: the plan sees that the lock file can't be made there,
// and the note names the directory; nothing is left. As root, the run goes
// as the user nobody, whom the directory's bits do bind.
TEST(Stop, ADirectoryWithoutWritePermissionNamesTheFileItCouldNotCreate) {
  if (test::toolIsDosBuild()) GTEST_SKIP() << "DOSBox shows no host permission of a directory";
  const std::optional<RunOptions::User> nobody = test::nobodyUser();
  if (geteuid() == 0 && (!nobody || test::toolIsWindowsBuild())) {
    GTEST_SKIP() << "root ignores a directory's permission bits, and the run can't go as nobody here";
  }
  const test::SampleRun data(5, 5, 3, 1);
  ASSERT_TRUE(data.ready);
  ScratchDir dir;
  data.writeOriginal(dir);
  RunOptions options = optionsIn(dir.path());
  options.captureStderr = true;
  const ScratchDir copies;
  if (geteuid() == 0) {
    ASSERT_OK(test::runAsUser(options, *nobody, copies.path()));
  }
  for (const char* name : test::kDataFileNames) {
    // The user's own files: an owner the run can't keep would stop it first.
    if (options.user) {
      ASSERT_EQ(chown((dir / name).c_str(), nobody->uid, nobody->gid), 0);
    }
    ASSERT_EQ(chmod((dir / name).c_str(), 0666), 0);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  ToolRun run;
  const test::Result ran = test::runTool(options, run);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_OK(ran);
  expectStoppedBeforeAnyChange(run, 5, dir, data);
  const std::string errors = text(run.errors);
  if (test::toolIsWindowsBuild()) {
    EXPECT_TRUE(errors.starts_with("b1tob2: ") && errors.ends_with(lineEnd()) && errors.find('\n') == errors.size() - 1)
        << errors;
  } else {
    EXPECT_EQ(errors, "b1tob2: . can't be changed by this user\n");
  }
  expectNoFileOfTheRun(dir);
}

// Anything but a regular file under a temporary name is not the run's to
// remove: the run stops with 5 on every host before it changes anything,
// names it, and leaves it as it is, and no file of its own. Under the
// temporary name of a later file (ZAVAREAS.DAT's, ZAVPASS.DAT's: ZAVNODE.$$$)
// it shows that the files before it were not converted ahead of the stop.
TEST(Stop, ADirectoryUnderATemporaryNameStaysAndIsNamed) {
  const test::SampleRun data(5, 5, 3, 1);
  ASSERT_TRUE(data.ready);
  const std::string why = " is not a regular file, and a run removes nothing else to make its temporary file";
  const struct {
    const char* name;
    bool directory;  // else a symbolic link to the data file itself
  } cases[] = {{"ZAVAREAS.$$$", true}, {"ZAVNODE.$$$", true}, {"ZAVBBS.$$$", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.directory ? ", a directory" : ", a symbolic link"));
    // A POSIX symbolic link: DOSBox and Wine show it to their programs in
    // their own ways.
    if (!c.directory && (test::toolIsDosBuild() || test::toolIsWindowsBuild())) continue;
    ScratchDir dir;
    data.writeOriginal(dir);
    if (c.directory) {
      std::filesystem::create_directory(dir / c.name);
      std::filesystem::create_directory(dir / c.name / "INSIDE");
    } else {
      std::filesystem::create_symlink("ZAVBBS.DAT", dir / c.name);
    }
    RunOptions options = optionsIn(dir.path());
    options.captureStderr = true;
    ToolRun run;
    ASSERT_OK(test::runTool(options, run));
    expectStoppedBeforeAnyChange(run, 5, dir, data);
    expectStandardError(run, "b1tob2: " + std::string(c.name) + why + lineEnd());
    if (c.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(dir / c.name / "INSIDE")) << "the directory stays as it was";
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink(dir / c.name));
      EXPECT_EQ(std::filesystem::read_symlink(dir / c.name), "ZAVBBS.DAT");
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / test::kLockFileName)))
        << "the lock file was left";
    for (const char* name : test::kTemporaryFileNames) {
      if (name == std::string(c.name)) continue;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name << " was left";
    }
  }
}

// A data file the run can't open for writing stays in the Beta 1 layout,
// shown as not found as ever, and one line of standard error says why; a
// file that is simply not there gets none.
TEST(Stop, ADataFileLeftInTheBeta1LayoutIsNamedOnce) {
  const test::SampleRun data(5, 5, 3, 1);
  ASSERT_TRUE(data.ready);
  const struct {
    const char* what;
    void (*prepare)(const ScratchDir& dir);
    std::string errors;
    const char* beyondWindows;
    const char* beyondDos;
  } cases[] = {
      {"a read-only file", [](const ScratchDir& dir) { ASSERT_EQ(chmod((dir / "ZAVPASS.DAT").c_str(), 0444), 0); },
       "b1tob2: ZAVPASS.DAT: read-only: left in the Beta 1 layout", nullptr,
       "DOSBox opens a read-only host file for writing"},
      {"a directory under its name",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVPASS.DAT");
         std::filesystem::create_directory(dir / "ZAVPASS.DAT");
       },
       "b1tob2: ZAVPASS.DAT: can't open: " + hostWords("Is a directory", "Access denied") +
           ": left in the Beta 1 layout",
       nullptr, nullptr},
      {"a missing file", [](const ScratchDir& dir) { std::filesystem::remove(dir / "ZAVPASS.DAT"); }, "", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if ((test::toolIsWindowsBuild() && c.beyondWindows) || (test::toolIsDosBuild() && c.beyondDos)) {
      std::printf("[skipped] %s: %s\n", c.what, test::toolIsDosBuild() ? c.beyondDos : c.beyondWindows);
      continue;
    }
    ScratchDir dir;
    data.writeOriginal(dir);
    c.prepare(dir);
    ASSERT_FALSE(HasFatalFailure());
    RunOptions options = optionsIn(dir.path());
    options.captureStderr = true;
    ToolRun run;
    ASSERT_OK(test::runTool(options, run));
    EXPECT_EQ(run.end.exitStatus, 0);
    const std::string console = text(data.console);
    const std::string notFound = console.substr(0, console.rfind("\xFE Converting ZAVPASS.DAT\r\n")) +
                                 "\xFE Converting ZAVPASS.DAT\r\n\xFE File not Found\r\n";
    EXPECT_EQ(text(run.output), notFound);
    expectStandardError(run, c.errors.empty() ? "" : c.errors + lineEnd());
  }
}

// An entry the tool itself refuses (a FIFO) has the tool's own words, never
// those of an earlier refusal of the host (the directory before it).
TEST(Stop, ARefusalOfTheToolHasItsOwnWords) {
  if (test::toolIsWindowsBuild()) GTEST_SKIP() << "POSIX FIFOs";
  if (test::toolIsDosBuild()) GTEST_SKIP() << "DOS has no FIFOs";
  ScratchDir dir;
  std::filesystem::create_directory(dir / "ZAVCOMP.DAT");
  ASSERT_EQ(mkfifo((dir / "ZAVPASS.DAT").c_str(), 0644), 0);
  RunOptions options = optionsIn(dir.path());
  options.captureStderr = true;
  ToolRun run;
  ASSERT_OK(test::runTool(options, run));
  EXPECT_EQ(run.end.exitStatus, 0);
  EXPECT_EQ(text(run.errors),
            "b1tob2: ZAVCOMP.DAT: can't open: Is a directory: left in the Beta 1 layout\n"
            "b1tob2: ZAVPASS.DAT: can't open: Access denied: left in the Beta 1 layout\n");
}

}  // namespace
}  // namespace b1tob2
