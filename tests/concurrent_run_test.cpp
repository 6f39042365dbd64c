// ZAVPASS.DAT converting on a second thread while ZAVAREAS.DAT and
// ZAVCOMP.DAT convert: whatever stops the run, it ends exactly as a run
// that converts every file in its turn would, and ZAVPASS.DAT is replaced
// only after the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/in_process_run.h"
#include "support/scratch_dir.h"
#include "support/start_states.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Directory;
using test::Fault;
using test::LoggedOp;
using test::Op;
using test::RunOutcome;
using test::ScratchDir;
using test::TestPlatform;

#if B1TOB2_PASS_AHEAD

// The index in `log` of the first operation of kind `op` on `name`, or
// log.size().
std::size_t firstOf(const std::vector<LoggedOp>& log, Op op, const std::string& name) {
  const auto found =
      std::find_if(log.begin(), log.end(), [&](const LoggedOp& o) { return o.op == op && o.name == name; });
  return static_cast<std::size_t>(found - log.begin());
}

// A fault of a case, what it stands for, and the status it stops the run with.
struct FaultCase {
  const char* what;
  Fault fault;
  int status;
};

// A run of `files` with `fault`, concurrent or in turn.
struct FaultedRun {
  RunOutcome outcome;
  std::string errors;
  std::vector<LoggedOp> log;
  std::optional<std::size_t> hitAt;
};
FaultedRun runWith(const Directory& files, const std::optional<Fault>& fault, bool inTurn) {
  ScratchDir dir;
  dir.materialize(files);
  TestPlatform platform;
  if (fault) platform.inject(*fault);
  FaultedRun run{test::runInProcess(dir, platform, test::RunKind::kConvert, inTurn), platform.standardError(),
                 platform.log(), platform.hitAt()};
  EXPECT_TRUE(platform.removedOnInterrupt().empty()) << "a signal after the stop would remove a file";
  return run;
}

// Beta 1 data whose ZAVPASS.DAT ends in a part shorter than a record: its
// line for that part is printed at its turn, not when the second thread
// meets it.
Directory withTrailingPass() {
  Directory files = test::beta1DataSet();
  files["ZAVPASS.DAT"].bytes.resize(3 * 229 + 1);
  return files;
}

// Ends exactly as the run in turn: status, console, standard error, files.
void expectAsInTurn(const FaultedRun& concurrent, const FaultedRun& inTurn) {
  EXPECT_EQ(concurrent.outcome.status, inTurn.outcome.status);
  EXPECT_EQ(concurrent.outcome.console, inTurn.outcome.console);
  EXPECT_EQ(concurrent.errors, inTurn.errors);
  EXPECT_EQ(concurrent.outcome.files, inTurn.outcome.files);
}

// A stop at ZAVAREAS.DAT or ZAVCOMP.DAT, with ZAVPASS.DAT's temporary file
// already created on its way: ZAVPASS.DAT stays as it is, its temporary
// file goes, and the run ends as one in turn does.
TEST(ConcurrentRun, AStopAtAnEarlierFileLeavesZavpassUntouchedAndNoTemporaryFile) {
  const Directory original = test::beta1DataSet();
  const FaultCase cases[] = {
      {"ZAVAREAS.DAT's temporary file can't be given its attributes",
       {Op::kCopyAttributes, 1, kWriteFault, "ZAVAREAS.$$$"},
       160},
      {"the disk fills with ZAVAREAS.DAT's records", {Op::kWrite, 1, kShortWrite, "ZAVAREAS.$$$"}, 101},
      {"ZAVAREAS.DAT can't be read", {Op::kRead, 1, kReadFault, "ZAVAREAS.DAT"}, 161},
      {"ZAVCOMP.DAT's temporary file can't be synced", {Op::kSync, 1, kWriteFault, "ZAVCOMP.$$$"}, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FaultedRun concurrent = runWith(original, c.fault, false);
    ASSERT_TRUE(concurrent.hitAt);
    EXPECT_EQ(concurrent.outcome.status, c.status) << concurrent.outcome.console;
    EXPECT_LT(firstOf(concurrent.log, Op::kCreate, "ZAVNODE.$$$"), *concurrent.hitAt)
        << "ZAVPASS.DAT's conversion was under way at the stop";
    EXPECT_EQ(concurrent.outcome.files.at("ZAVPASS.DAT").bytes, original.at("ZAVPASS.DAT").bytes);
    EXPECT_FALSE(concurrent.outcome.files.contains("ZAVNODE.$$$"));
    EXPECT_EQ(concurrent.outcome.console.find("Converting ZAVPASS.DAT"), std::string::npos);
    expectAsInTurn(concurrent, runWith(original, c.fault, true));
  }
}

// A failure of ZAVPASS.DAT's conversion on the second thread is met at its
// turn, after ZAVAREAS.DAT and ZAVCOMP.DAT were converted: its console
// line, then the stop, as in turn; and since nothing was committed, every
// data file stays as it was, no temporary file left.
TEST(ConcurrentRun, AFailureOfZavpassIsReportedAtItsTurnAndChangesNoFile) {
  for (const Directory& original : {test::beta1DataSet(), withTrailingPass()}) {
    const RunOutcome undisturbed = test::runOn(original);
    ASSERT_EQ(undisturbed.status, 0);
    const std::string passLine = "\xFE Converting ZAVPASS.DAT\r\n";
    const std::string before = undisturbed.console.substr(0, undisturbed.console.find(passLine) + passLine.size());
    const FaultCase cases[] = {
        {"ZAVPASS.DAT can't be read", {Op::kRead, 1, kReadFault, "ZAVPASS.DAT"}, 161},
        {"ZAVNODE.$$$ stores nothing", {Op::kWrite, 1, kOk, "ZAVNODE.$$$"}, 101},
        {"ZAVNODE.$$$ can't be given the attributes", {Op::kCopyAttributes, 1, kWriteFault, "ZAVNODE.$$$"}, 160},
        {"ZAVNODE.$$$ can't be synced", {Op::kSync, 1, kWriteFault, "ZAVNODE.$$$"}, 160},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const FaultedRun concurrent = runWith(original, c.fault, false);
      ASSERT_TRUE(concurrent.hitAt);
      EXPECT_EQ(concurrent.outcome.status, c.status);
      EXPECT_LT(firstOf(concurrent.log, Op::kCreate, "ZAVNODE.$$$"),
                firstOf(concurrent.log, Op::kCreate, "ZAVCOMP.$$$"))
          << "ZAVPASS.DAT converted on the second thread";
      EXPECT_EQ(test::withoutModes(concurrent.outcome.files), test::withoutModes(original))
          << "nothing committed, nothing changed";
      EXPECT_TRUE(concurrent.outcome.console.starts_with(before)) << "the stop after ZAVPASS.DAT's own line:\n"
                                                                  << concurrent.outcome.console;
      expectAsInTurn(concurrent, runWith(original, c.fault, true));
    }
  }
}

// Undisturbed, every start state converts as in turn, console included
// (ZAVPASS.DAT's line for a trailing part held back to its turn), and
// ZAVPASS.DAT is renamed over only after ZAVAREAS.DAT and ZAVCOMP.DAT.
TEST(ConcurrentRun, ZavpassIsReplacedLastAndPrintsAtItsTurn) {
  auto states = test::sweepStartStates();
  states.emplace_back("ZAVPASS.DAT with a trailing part", withTrailingPass());
  for (const auto& [state, original] : states) {
    SCOPED_TRACE(state);
    const FaultedRun concurrent = runWith(original, std::nullopt, false);
    expectAsInTurn(concurrent, runWith(original, std::nullopt, true));
    const auto renameOver = [&](const char* data) {
      const auto found = std::find_if(concurrent.log.begin(), concurrent.log.end(),
                                      [&](const LoggedOp& o) { return o.op == Op::kRename && o.other == data; });
      return static_cast<std::size_t>(found - concurrent.log.begin());
    };
    const std::size_t pass = renameOver("ZAVPASS.DAT");
    if (pass == concurrent.log.size()) continue;  // nothing to convert
    for (const char* earlier : {"ZAVAREAS.DAT", "ZAVCOMP.DAT"}) {
      const std::size_t rename = renameOver(earlier);
      if (rename != concurrent.log.size()) {
        EXPECT_LT(rename, pass) << earlier;
      }
    }
  }
}

#else
TEST(ConcurrentRun, Skipped) { GTEST_SKIP() << "this build converts every data file in turn"; }
#endif

}  // namespace
}  // namespace b1tob2
