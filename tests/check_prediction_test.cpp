// The check against the run: on every start state of the failure sweep and
// every directory of the end-to-end cases, what the check says a run would
// do with each data file (convert it, leave it, or stop there with an error)
// is what a run on the same state then does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run/conversion_run.h"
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

// What the check says of each data file, and its exit status.
struct Checked {
  std::array<ConversionRun::Outlook, 4> outlooks;
  int status = 0;
};

Checked checkIn(const ScratchDir& dir) {
  const test::WorkingDirectory inside(dir.path());
  TestPlatform forOutlooks;
  TestPlatform forCheck;
  return {ConversionRun(forOutlooks).outlooks(), ConversionRun(forCheck).check()};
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

// The data file a stopped run was at: the last one it announced.
std::size_t stoppedAt(const std::string& console) {
  std::size_t at = kDataFileNames.size();
  std::size_t latest = 0;
  for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
    const std::size_t found = console.rfind(std::string("Converting ") + kDataFileNames[i]);
    if (found != std::string::npos && (at == kDataFileNames.size() || found > latest)) {
      at = i;
      latest = found;
    }
  }
  return at;
}

TEST(CheckPrediction, EachFileFaresInTheRunAsTheCheckSaid) {
  std::size_t converted = 0;
  for (const auto& [state, files] : startStates()) {
    SCOPED_TRACE(state);
    ScratchDir dir;
    dir.materialize(files);
    const Directory before = dir.snapshot();
    const Checked check = checkIn(dir);
    ASSERT_EQ(dir.snapshot(), before) << "the check changed something";

    TestPlatform platform;
    const test::RunOutcome run = test::runInProcess(dir, platform);
    const std::array<bool, 4> replaced = replacedBy(platform);
    const std::size_t stop = run.status == 0 ? kDataFileNames.size() : stoppedAt(run.console);
    std::size_t predictedStop = kDataFileNames.size();
    for (std::size_t i = 0; i < kDataFileNames.size() && predictedStop == kDataFileNames.size(); ++i) {
      if (check.outlooks[i].stop != kOk) predictedStop = i;
    }
    EXPECT_EQ(predictedStop, stop) << run.console;
    EXPECT_EQ(check.status, run.status);
    for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
      const ConversionRun::Outlook& outlook = check.outlooks[i];
      if (i < stop) {
        EXPECT_EQ(outlook.converts, replaced[i]) << kDataFileNames[i] << ": " << outlook.line;
      } else if (i == stop) {
        EXPECT_EQ(static_cast<int>(errorNumber(outlook.stop)), run.status) << outlook.line;
      }
      if (replaced[i]) ++converted;
    }
  }
  EXPECT_GT(converted, 0u) << "some state has a file to convert";
}

// What the check says of each kept original (BASE.B1) is what --restore
// then does with it: one it would put back is restored, byte for byte;
// one it would refuse is left, and so is its data file. Over the start
// states as --backup leaves them, with ZAVCOMP.B1 cut short or replaced by
// a directory too.
TEST(CheckPrediction, EachKeptOriginalFaresInARestoreAsTheCheckSaid) {
  const std::vector<std::pair<const char*, void (*)(const ScratchDir&)>> plants = {
      {"as kept", [](const ScratchDir&) {}},
      {"ZAVCOMP.B1 cut short", [](const ScratchDir& dir) { dir.write("ZAVCOMP.B1", test::Bytes(899, 1)); }},
      {"ZAVCOMP.B1 a directory",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.B1");
         std::filesystem::create_directory(dir / "ZAVCOMP.B1");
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
      TestPlatform forCheck;
      {
        const test::WorkingDirectory inside(dir.path());
        (void)ConversionRun(forCheck).check();
      }
      const std::string checked = forCheck.console();
      TestPlatform platform;
      const test::RunOutcome restore = test::runInProcess(dir, platform, test::RunKind::kRestore);
      for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
        const std::string kept = test::kOriginalFileNames[i];
        const std::size_t line = checked.find("\xFE " + kept + ": ");
        EXPECT_EQ(line != std::string::npos, before.contains(kept)) << kept << " named iff there:\n" << checked;
        if (line == std::string::npos) continue;
        const std::string said = checked.substr(line, checked.find('\n', line) - line);
        const bool putBack = said.find("--restore would put it back as ") != std::string::npos;
        EXPECT_NE(putBack, said.ends_with("--restore would refuse it")) << said;
        EXPECT_EQ(restore.console.find("Restoring " + std::string(kDataFileNames[i])) != std::string::npos, putBack)
            << said << "\n"
            << restore.console;
        if (putBack) {
          ++restored;
          EXPECT_EQ(restore.files.at(kDataFileNames[i]).bytes, before.at(kept).bytes) << said;
          EXPECT_FALSE(restore.files.contains(kept));
        } else {
          ++refused;
          EXPECT_EQ(restore.files.at(kDataFileNames[i]), before.at(kDataFileNames[i])) << said;
          EXPECT_EQ(restore.files.at(kept), before.at(kept));
        }
      }
    }
  }
  EXPECT_GT(restored, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace b1tob2
