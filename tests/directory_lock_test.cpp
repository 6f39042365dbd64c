// Runs and checks in this process over a scratch directory that holds a
// lock file B1TOB2.LCK before the run starts: a lock of a run that is gone
// is removed and the run goes on as if it had never been there; a lock of
// another machine, or one that can't be read, stops the run with 5 before
// anything is changed, and standard error says whose it is and what to do.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run/check_run.h"
#include "support/in_process_run.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/start_states.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::beta1DataSet;
using test::Bytes;
using test::Directory;
using test::Op;
using test::RunOutcome;
using test::runInProcess;
using test::ScratchDir;
using test::TestPlatform;
using test::withoutModes;

// What a run does with a lock file it finds.
enum class Verdict { kRemoved, kStops };

struct LockCase {
  const char* what;
  std::string lock;  // its bytes; "@" stands for this machine's name, "^" for it in upper case
  Verdict verdict;
  const char* note;       // standard error after "b1tob2: ", without its line end; "" for none
  const char* checkLine;  // what --check says of each data file after its size
};

const std::string kOtherHost =
    "./B1TOB2.LCK is held by a run on elsewhere (pid 4242) since 2026-12-01T08:00:00Z; if no run is going on "
    "there, delete it and start again";
const std::string kUnreadable =
    "./B1TOB2.LCK can't be read as a lock of this tool; if no run is going on, delete it and start again";

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The bytes of the lock file of `lockCase` on the machine named `host`.
Bytes lockBytes(const LockCase& lockCase, const std::string& host) {
  std::string text = lockCase.lock;
  if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, host);
  if (const std::size_t at = text.find('^'); at != std::string::npos) text.replace(at, 1, upperCase(host));
  return test::bytesOf(text);
}

const LockCase kCases[] = {
    {"a run of another machine", "elsewhere 4242 2026-12-01T08:00:00Z\n", Verdict::kStops, kOtherHost.c_str(),
     ", held by a run on elsewhere since 2026-12-01T08:00:00Z: a run would stop"},
    {"another machine's, with its CR LF", "elsewhere 4242 2026-12-01T08:00:00Z\r\n", Verdict::kStops,
     kOtherHost.c_str(), ", held by a run on elsewhere since 2026-12-01T08:00:00Z: a run would stop"},
    {"no lock line", "not a lock at all\n", Verdict::kStops, kUnreadable.c_str(),
     ", held by ./B1TOB2.LCK, which can't be read: a run would stop"},
    {"a line of no end", std::string(300, 'x'), Verdict::kStops, kUnreadable.c_str(),
     ", held by ./B1TOB2.LCK, which can't be read: a run would stop"},
    {"a run of this machine that is gone", "@ 1 2026-12-01T08:00:00Z\n", Verdict::kRemoved, "", ""},
    {"a run that is gone, its machine's name in other letter case", "^ 1 2026-12-01T08:00:00Z\r\n", Verdict::kRemoved,
     "", ""},
    // A run gives an empty lock file two seconds to get its line.
    {"an empty lock file: a run that died as it started", "", Verdict::kRemoved, "",
     ", would convert its one record; a run first waits 2 seconds for the empty ./B1TOB2.LCK, which no run "
     "holds, and removes it"},
    // A line cut short can't say whose it is, even if it names this machine.
    {"a line of this machine cut short", "@ 12", Verdict::kStops, kUnreadable.c_str(),
     ", held by ./B1TOB2.LCK, which can't be read: a run would stop"},
};

// A note on standard error, as the host ends its lines.
std::string noteLine(const std::string& text) { return "b1tob2: " + text + std::string(TestPlatform().lineEnd()); }

// Runs or checks in `dir` on a fresh platform.
RunOutcome runIn(const ScratchDir& dir, bool check, std::string* standardError = nullptr) {
  TestPlatform platform;
  RunOutcome outcome;
  if (check) {
    const test::WorkingDirectory inside(dir.path());
    outcome.status = CheckRun(platform).run();
    outcome.console = platform.console();
    outcome.files = dir.snapshot();
  } else {
    outcome = runInProcess(dir, platform);
  }
  if (standardError != nullptr) *standardError = platform.standardError();
  return outcome;
}

TEST(DirectoryLock, ALockOfAGoneRunIsRemovedAnyOtherStopsTheRunBeforeAnythingChanges) {
  const Directory original = beta1DataSet();
  const RunOutcome undisturbed = test::runOn(original);
  ASSERT_EQ(undisturbed.status, 0);
  const std::string host = TestPlatform().hostName();
  const std::regex stopReport(
      "Beta 1 to Beta 2 Conversion\r\n\r\n"
      "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

  for (const LockCase& lockCase : kCases) {
    SCOPED_TRACE(lockCase.what);
    Directory start = original;
    start[test::kLockFileName] = test::file(lockBytes(lockCase, host));
    ScratchDir dir;
    dir.materialize(start);

    std::string checkNote;
    const RunOutcome check = runIn(dir, true, &checkNote);
    EXPECT_EQ(check.files, dir.snapshot());
    EXPECT_EQ(withoutModes(check.files), withoutModes(start)) << "a check changes nothing";
    if (*lockCase.checkLine != '\0') {
      EXPECT_NE(check.console.find(std::string("\xFE ZAVBBS.DAT: 1110 bytes") + lockCase.checkLine +
                                   std::string(hostPlatform().lineEnd())),
                std::string::npos)
          << check.console;
    }
    EXPECT_EQ(check.status, lockCase.verdict == Verdict::kStops ? 5 : 0) << check.console;

    std::string note;
    const RunOutcome run = runIn(dir, false, &note);
    if (lockCase.verdict == Verdict::kRemoved) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.console, undisturbed.console);
      EXPECT_EQ(run.files, undisturbed.files) << "converted, and the lock file gone";
      EXPECT_EQ(note, *lockCase.note == '\0' ? "" : noteLine(lockCase.note));
      continue;
    }
    EXPECT_EQ(run.status, 5);
    EXPECT_TRUE(std::regex_match(run.console, stopReport)) << run.console;
    EXPECT_EQ(withoutModes(run.files), withoutModes(start)) << "nothing touched, the lock file left";
    EXPECT_EQ(note, noteLine(lockCase.note));
  }
}

// A run holds its lock file while it replaces files and leaves none; a run
// that has nothing to convert takes no lock and changes nothing.
TEST(DirectoryLock, TakenOnlyToReplaceAndGoneAfterTheRun) {
  ScratchDir dir;
  dir.materialize(beta1DataSet());
  TestPlatform first;
  const RunOutcome converted = runInProcess(dir, first);
  ASSERT_EQ(converted.status, 0);
  EXPECT_FALSE(converted.files.contains(test::kLockFileName));
  std::size_t locks = 0;
  for (const test::LoggedOp& op : first.log()) locks += op.op == Op::kCreateLock ? 1 : 0;
  EXPECT_EQ(locks, 1u) << "one lock file for the directory, for the whole run";

  TestPlatform second;
  const RunOutcome again = runInProcess(dir, second);
  EXPECT_EQ(again.status, 0);
  for (const test::LoggedOp& op : second.log()) {
    const bool changes = op.op == Op::kCreateLock || op.op == Op::kCreate || op.op == Op::kWrite ||
                         op.op == Op::kRemove || op.op == Op::kRename;
    EXPECT_FALSE(changes) << "a run with nothing to convert changed " << op.name;
  }
}

// A stale lock that the directory keeps (its removal refused: no write
// permission, a read-only file system) stops only a run that has to change
// something there; a run that finds every file converted completes.
TEST(DirectoryLock, AStaleLockThatCantBeRemovedStopsOnlyARunThatNeedsTheLock) {
  const RunOutcome converted = test::runOn(beta1DataSet());
  ASSERT_EQ(converted.status, 0);
  const LockCase stale = {"stale", "@ 1 2026-12-01T08:00:00Z\n", Verdict::kRemoved, "", ""};
  for (const IoError refusal : {kAccessDenied, kWriteProtected}) {
    SCOPED_TRACE(errorDigits(refusal));
    for (const bool toConvert : {false, true}) {
      SCOPED_TRACE(toConvert ? "data to convert" : "every file converted");
      Directory start = toConvert ? beta1DataSet() : converted.files;
      const Bytes lock = lockBytes(stale, TestPlatform().hostName());
      start[test::kLockFileName] = test::file(lock);
      ScratchDir dir;
      dir.materialize(start);
      TestPlatform platform;
      platform.inject({Op::kRemove, 1, refusal});
      const RunOutcome run = runInProcess(dir, platform);
      if (!toConvert) {
        EXPECT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(withoutModes(run.files), withoutModes(start)) << "nothing changed, the lock file kept";
        continue;
      }
      // Refused again when the run needs the lock, it would stop; here the
      // second removal is let through, and the run converts.
      EXPECT_EQ(run.status, 0) << run.console;
      EXPECT_EQ(run.files, converted.files);
    }
  }
}

}  // namespace
}  // namespace b1tob2
