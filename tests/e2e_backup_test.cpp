// --backup and --restore of the built tool, end to end: a backup run
// converts as a plain run does and keeps each original beside its
// conversion, byte for byte (on POSIX as a second name of the very file:
// its owner, mode and times with it); a restore brings every original back;
// an earlier backup is never overwritten; a linked data file keeps its
// original beside the link's target; and a restore that finds what no run
// can have kept restores nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/directory_tree.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/sample_run.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

ToolRun runIn(const ScratchDir& dir, std::vector<std::string> arguments) {
  RunOptions options = optionsIn(dir.path());
  options.arguments = std::move(arguments);
  options.captureStderr = true;
  options.timeout = std::chrono::seconds(120);  // none of these runs waits
  ToolRun run;
  EXPECT_OK(runTool(options, run));
  return run;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether the tool under test runs on this machine's own kernel (no Wine,
// no DOSBox): then permission bits, links, owners and times are its own.
bool nativeTool() { return !toolIsWindowsBuild() && !toolIsDosBuild(); }

// `entries` as this tool's host keeps them: with permission bits only
// where the host has them.
Directory asKept(const Directory& entries) { return nativeTool() ? entries : withoutModes(entries); }

// A Beta 1 data set of `seed` in `dir`.
void writeDataSet(const ScratchDir& dir, std::uint32_t seed) {
  std::string error;
  ASSERT_TRUE(sample::writeDataSet(dir.path().string(), 30, 50, seed, error)) << error;
}

// The status line of --restore for the data file `name`.
std::string restoring(const std::string& name) { return "\xFE Restoring " + name + "\r\n"; }

TEST(Backup, ConvertsAsAPlainRunAndARestoreBringsBackEveryOriginalByteForByte) {
  ScratchDir plain;
  ScratchDir dir;
  writeDataSet(plain, 3);
  writeDataSet(dir, 3);
  const Directory original = dir.snapshot();
  struct stat before[4] = {};
  for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
    ASSERT_EQ(stat((dir / kDataFileNames[i]).c_str(), &before[i]), 0);
  }
  const ToolRun expected = runIn(plain, {});
  ASSERT_EQ(expected.end.exitStatus, 0);

  const ToolRun backup = runIn(dir, {"--backup"});
  EXPECT_EQ(backup.end.exitStatus, 0) << text(backup.errors);
  EXPECT_EQ(backup.output, expected.output) << "the run's lines are a plain run's";
  EXPECT_EQ(text(backup.errors), "");
  Directory backedUp = plain.snapshot();
  for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
    backedUp[kOriginalFileNames[i]] = original.at(kDataFileNames[i]);
  }
  EXPECT_EQ(asKept(dir.snapshot()), asKept(backedUp));
  for (std::size_t i = 0; i < kDataFileNames.size() && nativeTool(); ++i) {
    // The original itself under a second name: nothing copied.
    struct stat kept {};
    ASSERT_EQ(stat((dir / kOriginalFileNames[i]).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before[i].st_ino) << kOriginalFileNames[i];
    EXPECT_EQ(kept.st_mtim.tv_sec, before[i].st_mtim.tv_sec);
    EXPECT_EQ(kept.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
    EXPECT_EQ(kept.st_uid, before[i].st_uid);
    EXPECT_EQ(kept.st_gid, before[i].st_gid);
  }

  // The check names each one, with what a restore would bring back.
  const ToolRun check = runIn(dir, {"--check"});
  EXPECT_EQ(check.end.exitStatus, 0);
  for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
    const std::string line = std::string("\xFE ") + kOriginalFileNames[i] + ": " +
                             std::to_string(original.at(kDataFileNames[i]).bytes.size()) +
                             " bytes, a Beta 1 original: --restore would put it back as " + kDataFileNames[i] +
                             ", losing what was changed in Beta 2 since" + toolLineEnd();
    EXPECT_NE(text(check.output).find(line), std::string::npos) << line << "\nin\n" << text(check.output);
  }

  // A second backup run finds everything converted and keeps what it has.
  const ToolRun again = runIn(dir, {"--backup"});
  EXPECT_EQ(again.end.exitStatus, 0);
  EXPECT_EQ(asKept(dir.snapshot()), asKept(backedUp));

  const ToolRun restore = runIn(dir, {"--restore"});
  EXPECT_EQ(restore.end.exitStatus, 0) << text(restore.errors);
  EXPECT_EQ(text(restore.output),
            restoring("ZAVBBS.DAT") + restoring("ZAVAREAS.DAT") + restoring("ZAVCOMP.DAT") + restoring("ZAVPASS.DAT"));
  EXPECT_EQ(asKept(dir.snapshot()), asKept(original)) << "every original is back, and no kept one is left";
  for (std::size_t i = 0; i < kDataFileNames.size() && nativeTool(); ++i) {
    struct stat now {};
    ASSERT_EQ(stat((dir / kDataFileNames[i]).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before[i].st_ino) << "the very file is back: " << kDataFileNames[i];
    EXPECT_EQ(now.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
  }

  const ToolRun nothing = runIn(dir, {"--restore"});
  EXPECT_EQ(nothing.end.exitStatus, 0);
  EXPECT_EQ(text(nothing.output),
            "\xFE Nothing to restore: no ZAVBBS.B1, ZAVAREAS.B1, ZAVCOMP.B1 or ZAVPASS.B1 here\r\n");
  EXPECT_EQ(asKept(dir.snapshot()), asKept(original));
}

// The earlier backup is the one that matters: a backup run that finds one
// stops before it changes anything, with status 1, and says why and what
// to do; no data file before it is converted, none ahead of its turn is
// started, and the check of a backup run foresees that very stop.
TEST(Backup, AnEarlierBackupIsNeverOverwritten) {
  for (std::size_t refused = 0; refused < kOriginalFileNames.size(); ++refused) {
    const std::string kept = kOriginalFileNames[refused];
    SCOPED_TRACE(kept + " there before the run");
    ScratchDir dir;
    writeDataSet(dir, 5);
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    dir.write(kept, earlier);
    const Directory before = dir.snapshot();

    const ToolRun check = runIn(dir, {"--check", "--backup"});
    EXPECT_EQ(check.end.exitStatus, 1);
    EXPECT_TRUE(text(check.output)
                    .ends_with("Nothing was changed. A run now would stop with Runtime error 001." + toolLineEnd()))
        << text(check.output);

    const ToolRun run = runIn(dir, {"--backup"});
    EXPECT_EQ(run.end.exitStatus, 1);
    const std::string output = text(run.output);
    const std::string report = "Beta 1 to Beta 2 Conversion\r\n\r\nRuntime error 001 at ";
    EXPECT_TRUE(output.starts_with(report) && output.ends_with(".\r\n") &&
                output.find('\n', report.size()) == output.size() - 1)
        << "the report follows the title alone: " << output;
    if (!toolIsDosBuild()) {
      EXPECT_EQ(text(run.errors), "b1tob2: " + kept +
                                      " is there: --backup never overwrites a kept original; move it "
                                      "elsewhere, or run without --backup" +
                                      toolLineEnd());
    }
    EXPECT_EQ(asKept(dir.snapshot()), asKept(before)) << "nothing changed, and nothing of the run is left";
  }
}

// A data file that is a link: its original is kept, and put back, beside
// the file the link leads to; the link stays as it is.
TEST(Backup, ALinkedDataFileKeepsItsOriginalBesideTheLinksTarget) {
  if (!nativeTool()) GTEST_SKIP() << "symbolic links are this machine's own";
  ScratchDir dir;
  writeDataSet(dir, 9);
  std::filesystem::create_directory(dir / "store");
  std::filesystem::rename(dir / "ZAVPASS.DAT", dir / "store" / "ZAVPASS.DAT");
  std::filesystem::create_symlink("store/ZAVPASS.DAT", dir / "ZAVPASS.DAT");
  const Directory original = dir.snapshot();

  const ToolRun backup = runIn(dir, {"--backup"});
  EXPECT_EQ(backup.end.exitStatus, 0) << text(backup.errors);
  const Directory backedUp = dir.snapshot();
  EXPECT_EQ(backedUp.at("ZAVPASS.DAT"), original.at("ZAVPASS.DAT")) << "the link stays";
  EXPECT_FALSE(backedUp.contains("ZAVPASS.B1"));
  ASSERT_TRUE(backedUp.contains("store/ZAVPASS.B1"));
  EXPECT_EQ(backedUp.at("store/ZAVPASS.B1"), original.at("store/ZAVPASS.DAT"));
  EXPECT_NE(backedUp.at("store/ZAVPASS.DAT").bytes, original.at("store/ZAVPASS.DAT").bytes) << "converted";

  const ToolRun check = runIn(dir, {"--check"});
  EXPECT_NE(text(check.output).find("\xFE store/ZAVPASS.B1: "), std::string::npos) << text(check.output);

  const ToolRun restore = runIn(dir, {"--restore"});
  EXPECT_EQ(restore.end.exitStatus, 0) << text(restore.errors);
  EXPECT_EQ(dir.snapshot(), original);
}

// What no backup run can have left is refused, and then no original is
// restored, so that the directory stays in one layout: one note per
// refused original, then one that nothing was restored, status 1, every
// file as it was. A second name of the data file itself, which a backup run
// stopped before its rename leaves, is no refusal: the restore removes it.
// The check of a restore says the same beforehand.
TEST(Restore, RefusesAKeptOriginalNoRunCanHaveLeft) {
  const auto shortCompany = [](const ScratchDir& dir) {
    std::filesystem::remove(dir / "ZAVCOMP.B1");
    dir.write("ZAVCOMP.B1", Bytes(10, 'x'));
  };
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> plant;  // changes what --backup kept
    std::vector<std::string> refused;              // each note's "NAME: WHY"; none: all four are restored
    bool nativeOnly;
  } cases[] = {
      {"shorter than a record", shortCompany, {"ZAVCOMP.B1: 10 bytes, less than one Beta 1 record"}, false},
      {"a directory",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.B1");
         std::filesystem::create_directory(dir / "ZAVCOMP.B1");
       },
       {"ZAVCOMP.B1: not a regular file"},
       false},
      {"a link to the converted file",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.B1");
         std::filesystem::create_symlink("ZAVCOMP.DAT", dir / "ZAVCOMP.B1");
       },
       {"ZAVCOMP.B1: a link, not the original itself"},
       true},
      {"a directory and a short one",
       [&](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVAREAS.B1");
         std::filesystem::create_directory(dir / "ZAVAREAS.B1");
         shortCompany(dir);
       },
       {"ZAVAREAS.B1: not a regular file", "ZAVCOMP.B1: 10 bytes, less than one Beta 1 record"},
       false},
      {"a second name of its data file, the original",
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "ZAVCOMP.DAT");
         std::filesystem::create_hard_link(dir / "ZAVCOMP.B1", dir / "ZAVCOMP.DAT");
       },
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.nativeOnly && !nativeTool()) continue;
    ScratchDir dir;
    writeDataSet(dir, 13);
    const Directory original = dir.snapshot();
    ASSERT_EQ(runIn(dir, {"--backup"}).end.exitStatus, 0);
    c.plant(dir);
    const Directory planted = dir.snapshot();

    const ToolRun check = runIn(dir, {"--check", "--restore"});
    const std::string summary = c.refused.empty() ? "Nothing was changed. --restore now would put back 4 originals."
                                                  : "Nothing was changed. --restore now would refuse, and put no "
                                                    "original back.";
    EXPECT_EQ(check.end.exitStatus, c.refused.empty() ? 0 : 1);
    EXPECT_TRUE(text(check.output).ends_with(summary + toolLineEnd())) << text(check.output);
    EXPECT_EQ(dir.snapshot(), planted) << "the check changed nothing";

    const ToolRun restore = runIn(dir, {"--restore"});
    if (c.refused.empty()) {
      EXPECT_EQ(restore.end.exitStatus, 0) << text(restore.errors);
      EXPECT_EQ(text(restore.output), restoring("ZAVBBS.DAT") + restoring("ZAVAREAS.DAT") + restoring("ZAVCOMP.DAT") +
                                          restoring("ZAVPASS.DAT"));
      EXPECT_EQ(text(restore.errors), "");
      EXPECT_EQ(asKept(dir.snapshot()), asKept(original)) << "every original is back, and no kept one is left";
      continue;
    }
    EXPECT_EQ(restore.end.exitStatus, 1);
    EXPECT_EQ(text(restore.output), "") << "no original restored";
    if (!toolIsDosBuild()) {
      std::string notes;
      for (const std::string& refused : c.refused) notes += "b1tob2: " + refused + ": not restored" + toolLineEnd();
      EXPECT_EQ(text(restore.errors), notes + "b1tob2: nothing was restored" + toolLineEnd());
    }
    EXPECT_EQ(dir.snapshot(), planted) << "every data file and every kept original as it was";
  }
}

}  // namespace
}  // namespace b1tob2::test
