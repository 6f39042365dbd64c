// --backup and --restore of the built tool, end to end: a backup run
// converts as a plain run does and keeps each original beside its
// conversion, byte for byte (on POSIX as a second name of the very file:
// its owner, mode and times with it); a restore brings every original back;
// an earlier backup is never overwritten; a linked data file keeps its
// original beside the link's target; and a restore refuses what no run can
// have kept.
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

// The earlier backup is the one that matters: a backup run stops before it
// touches the data file that has one, and says why and what to do; what it
// made for a later file ahead of its turn (ZAVPASS.DAT's temporary file,
// on the second thread) goes too.
TEST(Backup, AnEarlierBackupIsNeverOverwritten) {
  for (const std::size_t refused : {std::size_t{1}, std::size_t{2}}) {
    const std::string data = kDataFileNames[refused];
    const std::string kept = kOriginalFileNames[refused];
    SCOPED_TRACE(kept + " there before the run");
    ScratchDir dir;
    writeDataSet(dir, 5);
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    dir.write(kept, earlier);
    const Directory before = dir.snapshot();

    const ToolRun run = runIn(dir, {"--backup"});
    EXPECT_EQ(run.end.exitStatus, 1);
    EXPECT_TRUE(text(run.output).ends_with("\xFE Converting " + data + "\r\n")) << text(run.output);
    if (!toolIsDosBuild()) {
      EXPECT_EQ(text(run.errors), "b1tob2: " + kept +
                                      " is there: --backup never overwrites a kept original; move it "
                                      "elsewhere, or run without --backup" +
                                      toolLineEnd());
    }
    Directory after = dir.snapshot();
    Directory untouched = before;
    for (std::size_t file = 0; file < refused; ++file) {
      const std::string converted = kDataFileNames[file];
      EXPECT_EQ(after.at(kOriginalFileNames[file]).bytes, before.at(converted).bytes)
          << "the file before it is converted: " << converted;
      after.erase(kOriginalFileNames[file]);
      after.erase(converted);
      untouched.erase(converted);
    }
    EXPECT_EQ(asKept(after), asKept(untouched)) << "from " << data << " on nothing changed, and nothing is left";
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

// What no backup run can have left is refused, the data file left as it
// is; the other files are still restored.
TEST(Restore, RefusesAKeptOriginalNoRunCanHaveLeft) {
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> plant;  // puts it under ZAVCOMP.B1
    const char* why;
    bool nativeOnly;
  } cases[] = {
      {"shorter than a record", [](const ScratchDir& dir) { dir.write("ZAVCOMP.B1", Bytes(10, 'x')); },
       "10 bytes, less than one Beta 1 record", false},
      {"a directory", [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "ZAVCOMP.B1"); },
       "not a regular file", false},
      {"a link to the converted file",
       [](const ScratchDir& dir) { std::filesystem::create_symlink("ZAVCOMP.DAT", dir / "ZAVCOMP.B1"); },
       "a link, not the original itself", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.nativeOnly && !nativeTool()) continue;
    ScratchDir dir;
    writeDataSet(dir, 13);
    const Directory original = dir.snapshot();
    ASSERT_EQ(runIn(dir, {"--backup"}).end.exitStatus, 0);
    std::filesystem::remove(dir / "ZAVCOMP.B1");
    c.plant(dir);
    const Directory planted = dir.snapshot();

    const ToolRun restore = runIn(dir, {"--restore"});
    EXPECT_EQ(restore.end.exitStatus, 1);
    EXPECT_EQ(text(restore.output), restoring("ZAVBBS.DAT") + restoring("ZAVAREAS.DAT") + restoring("ZAVPASS.DAT"));
    if (!toolIsDosBuild()) {
      EXPECT_EQ(text(restore.errors), std::string("b1tob2: ZAVCOMP.B1: ") + c.why + ": not restored" + toolLineEnd());
    }
    Directory after = dir.snapshot();
    EXPECT_EQ(after.at("ZAVCOMP.DAT"), planted.at("ZAVCOMP.DAT"));
    EXPECT_EQ(after.at("ZAVCOMP.B1"), planted.at("ZAVCOMP.B1"));
    for (const char* name : {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVPASS.DAT"}) {
      EXPECT_EQ(after.at(name).bytes, original.at(name).bytes) << name;
    }
  }
}

}  // namespace
}  // namespace b1tob2::test
