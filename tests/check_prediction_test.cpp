// The check against the run: on every start state of the failure sweep and
// every directory of the end-to-end cases, what the check says a run would
// do with each data file (convert it, leave it, or stop there with an error)
// is what a run on the same state then does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run/check_run.h"
#include "run/workspace.h"
#include "support/directory_cases.h"
#include "support/in_process_run.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/start_states.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Directory;
using test::kDataFileNames;
using test::kTemporaryFileNames;
using test::ScratchDir;
using test::TestPlatform;

// Every start state to hold the check to, by name.
std::vector<std::pair<std::string, Directory>> startStates() {
  std::vector<std::pair<std::string, Directory>> states = test::sweepStartStates();
  for (const auto& table :
       {test::alreadyConvertedCases(), test::notQuiteConvertedCases(), test::trailingBytesCases(),
        test::letterCaseCases(), test::permissionCases(), test::temporaryFileCases(), test::linkedDataFileCases()}) {
    for (const test::DirectoryCase& c : table) states.emplace_back(c.name, c.input);
  }
  return states;
}

// What the check says a run of `kind` would do, and its exit status.
struct Checked {
  Plan plan;
  int status = 0;
};

Checked checkIn(const ScratchDir& dir, test::RunKind kind) {
  const test::WorkingDirectory inside(dir.path());
  TestPlatform forPlan;
  TestPlatform forCheck;
  const bool backup = kind == test::RunKind::kBackup;
  const Request checked = kind == test::RunKind::kRestore ? Request::kRestore
                          : backup                        ? Request::kBackup
                                                          : Request::kConvert;
  Workspace planned(forPlan, backup);
  return {kind == test::RunKind::kRestore ? planned.planner.restore(0) : planned.planner.conversion(0),
          CheckRun(forCheck, checked).run()};
}

// Which data files the run replaced: the rename of each one's temporary
// file is its replacement, wherever its links led.
std::array<bool, 4> replacedBy(const TestPlatform& platform) {
  std::array<bool, 4> replaced{};
  for (const test::LoggedOp& op : platform.log()) {
    if (op.op != test::Op::kRename) continue;
    for (std::size_t i = 0; i < kTemporaryFileNames.size(); ++i) {
      replaced[i] = replaced[i] || op.name.ends_with(kTemporaryFileNames[i]);
    }
  }
  return replaced;
}

// A run, with --backup or without, ends as its check said: where the check
// foresees a stop, the run stops there with that status before it changes
// anything, its console the title and the report alone; else it converts
// exactly the files the check said it would.
TEST(CheckPrediction, EachFileFaresInTheRunAsTheCheckSaid) {
  std::size_t converted = 0;
  std::size_t stopped = 0;
  for (const test::RunKind kind : {test::RunKind::kConvert, test::RunKind::kBackup}) {
    for (const auto& [state, files] : startStates()) {
      SCOPED_TRACE(state + (kind == test::RunKind::kBackup ? ", --backup" : ""));
      ScratchDir dir;
      dir.materialize(files);
      const Directory before = dir.snapshot();
      const Checked check = checkIn(dir, kind);
      ASSERT_EQ(dir.snapshot(), before) << "the check changed something";

      TestPlatform platform;
      const test::RunOutcome run = test::runInProcess(dir, platform, kind);
      EXPECT_EQ(check.status, run.status) << run.console;
      const std::size_t stop = check.plan.stopsAt();
      if (stop != kDataFileNames.size()) {
        ++stopped;
        EXPECT_EQ(static_cast<int>(errorNumber(check.plan.files[stop].stop.error)), run.status);
        EXPECT_EQ(run.files, before) << "a foreseen stop changes nothing";
        EXPECT_TRUE(run.console.starts_with("Beta 1 to Beta 2 Conversion\r\n\r\nRuntime error ")) << run.console;
        continue;
      }
      const std::array<bool, 4> replaced = replacedBy(platform);
      for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
        EXPECT_EQ(check.plan.files[i].converts, replaced[i]) << kDataFileNames[i] << ": " << check.plan.files[i].line;
        if (replaced[i]) ++converted;
      }
    }
  }
  EXPECT_GT(converted, 0u) << "some state has a file to convert";
  EXPECT_GT(stopped, 0u) << "some state has a stop to foresee";
}

// What --check --restore says is what --restore then does, all or nothing:
// where it would refuse any kept original, the restore puts none back and
// ends with 1; else it puts back, byte for byte, each original the check
// named. Over the start states as --backup leaves them, with ZAVCOMP.B1
// cut short, replaced by a directory or by a link to nothing, or made a
// second name of its data file.
TEST(CheckPrediction, EachKeptOriginalFaresInARestoreAsTheCheckSaid) {
  const std::vector<std::pair<const char*, void (*)(const ScratchDir&)>> plants = {
      {"as kept", [](const ScratchDir&) {}},
      {"ZAVCOMP.B1 cut short", [](const ScratchDir& dir) { dir.write("ZAVCOMP.B1", test::Bytes(899, 1)); }},
      {"ZAVCOMP.B1 a directory",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.B1");
         std::filesystem::create_directory(dir / "ZAVCOMP.B1");
       }},
      {"ZAVCOMP.B1 a link to nothing",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.B1");
         std::filesystem::create_symlink("nowhere", dir / "ZAVCOMP.B1");
       }},
      {"ZAVCOMP.B1 a second name of ZAVCOMP.DAT",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.DAT");
         std::filesystem::create_hard_link(dir / "ZAVCOMP.B1", dir / "ZAVCOMP.DAT");
       }},
  };
  std::size_t restored = 0;
  std::size_t refused = 0;
  for (const auto& [state, files] : test::sweepStartStates()) {
    for (const auto& [what, plant] : plants) {
      SCOPED_TRACE(state + ", " + what);
      ScratchDir dir;
      dir.materialize(files);
      TestPlatform backup;
      ASSERT_EQ(test::runInProcess(dir, backup, test::RunKind::kBackup).status, 0);
      if (!dir.snapshot().contains("ZAVCOMP.B1")) continue;
      plant(dir);
      const Directory before = dir.snapshot();
      const Checked check = checkIn(dir, test::RunKind::kRestore);
      ASSERT_EQ(dir.snapshot(), before) << "the check changed something";
      TestPlatform platform;
      const test::RunOutcome restore = test::runInProcess(dir, platform, test::RunKind::kRestore);
      EXPECT_EQ(restore.status, check.status) << restore.console;
      if (check.status != 0) {
        ++refused;
        EXPECT_EQ(restore.files, before) << "a refused restore puts nothing back";
        EXPECT_EQ(restore.console.find("Restoring"), std::string::npos) << restore.console;
        continue;
      }
      for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
        const std::string kept = test::kOriginalFileNames[i];
        EXPECT_EQ(check.plan.files[i].converts, before.contains(kept)) << check.plan.files[i].line;
        if (!check.plan.files[i].converts) continue;
        ++restored;
        EXPECT_NE(restore.console.find("Restoring " + std::string(kDataFileNames[i])), std::string::npos);
        EXPECT_EQ(restore.files.at(kDataFileNames[i]).bytes, before.at(kept).bytes);
        EXPECT_FALSE(restore.files.contains(kept)) << kept << " stays after its restore";
      }
    }
  }
  EXPECT_GT(restored, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace b1tob2
