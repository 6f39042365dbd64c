// The commit record and what the next run makes of it: a record is whole
// only to its last line; a run stopped after its commit leaves the record
// and its temporary files, and the next run (after a check that says so)
// puts them in place before anything else; one whose temporary file was
// swapped meanwhile, or whose data file changed, puts nothing in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/check_run.h"
#include "run/commit_record.h"
#include "support/in_process_run.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/start_states.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Directory;
using test::Fault;
using test::Op;
using test::RunOutcome;
using test::ScratchDir;
using test::TestPlatform;

CommitRecord twoEntries() {
  CommitRecord record;
  record.entries[0] = {0,
                       64769,
                       1234,
                       "ZAVBBS.DAT",
                       {0, 77, 1110, 1700000000123456789, 0},
                       "ZAVBBS.$$$",
                       {64769, 78, 849, 1700000000987654321, 0},
                       false};
  record.entries[1] = {3, 64769, 99, "pass data", {0, 80, 916, 5, 0}, "ZAVNODE.$$$", {64769, 81, 480, 7, 0}, true};
  record.count = 2;
  return record;
}

TEST(CommitRecord, IsWholeOnlyToItsLastLine) {
  const CommitRecord record = twoEntries();
  const std::string text = recordText(record);
  CommitRecord read;
  ASSERT_TRUE(parseRecord(text, read)) << text;
  ASSERT_EQ(read.count, 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const CommitEntry& a = record.entries[i];
    const CommitEntry& b = read.entries[i];
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.directoryDevice, b.directoryDevice);
    EXPECT_EQ(a.directoryFile, b.directoryFile);
    EXPECT_EQ(a.dataName, b.dataName);
    EXPECT_EQ(a.data.file, b.data.file);
    EXPECT_EQ(a.data.length, b.data.length);
    EXPECT_EQ(a.data.modified, b.data.modified);
    EXPECT_EQ(a.temporaryName, b.temporaryName);
    EXPECT_TRUE(a.temporary.sameFile(b.temporary));
    EXPECT_EQ(a.temporary.length, b.temporary.length);
    EXPECT_EQ(a.temporary.modified, b.temporary.modified);
    EXPECT_EQ(a.keepOriginal, b.keepOriginal);
  }
  // Cut short anywhere, as a power cut before the record was durable may
  // leave it, it commits nothing.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(parseRecord(text.substr(0, cut), read)) << "cut at " << cut;
  }
  const struct {
    const char* what;
    std::string text;
  } broken[] = {
      {"a field that is no number", "B1TOB2 COMMIT\n0/1/2/ZAVBBS.DAT/3/4/x/ZAVBBS.$$$/5/6/7/8/0\nEND\n"},
      {"a field too few", "B1TOB2 COMMIT\n0/1/2/ZAVBBS.DAT/3/4/5/ZAVBBS.$$$/5/6/7/0\nEND\n"},
      {"no data file of the run", "B1TOB2 COMMIT\n4/1/2/ZAVBBS.DAT/3/4/5/ZAVBBS.$$$/5/6/7/8/0\nEND\n"},
      {"an empty name", "B1TOB2 COMMIT\n0/1/2//3/4/5/ZAVBBS.$$$/5/6/7/8/0\nEND\n"},
      {"bytes after the end", text + "x"},
      {"another first line", "B1TOB2 COMMIT?\nEND\n"},
  };
  for (const auto& c : broken) EXPECT_FALSE(parseRecord(c.text, read)) << c.what;
}

// A directory as a run stopped by a failed rename right after its commit
// leaves it: the record, every temporary file, every data file as it was.
Directory committedAndStopped(ScratchDir& dir) {
  dir.materialize(test::beta1DataSet());
  TestPlatform platform;
  platform.inject(Fault{Op::kRename, 1, kWriteFault, "ZAVBBS.$$$"});
  const RunOutcome stopped = test::runInProcess(dir, platform);
  EXPECT_EQ(stopped.status, 160) << stopped.console;
  EXPECT_TRUE(stopped.files.contains(std::string(kCommitRecordName)));
  for (const char* name : test::kTemporaryFileNames) EXPECT_TRUE(stopped.files.contains(name)) << name;
  return stopped.files;
}

TEST(CommitRecord, TheNextRunPutsWhatItNamesInPlaceFirst) {
  const RunOutcome undisturbed = test::runOn(test::beta1DataSet());
  ScratchDir dir;
  const Directory stopped = committedAndStopped(dir);
  for (const char* name : test::kDataFileNames) {
    EXPECT_EQ(stopped.at(name).bytes, test::beta1DataSet().at(name).bytes) << name << " changed before its rename";
  }

  // As a kill after the first rename leaves it.
  std::filesystem::rename(dir / "ZAVBBS.$$$", dir / "ZAVBBS.DAT");
  const Directory renamedOnce = dir.snapshot();
  TestPlatform checking;
  int checked = 0;
  {
    const test::WorkingDirectory inside(dir.path());
    checked = CheckRun(checking).run();
  }
  EXPECT_EQ(checked, 0);
  for (const char* said :
       {"ZAVBBS.DAT: a stopped run committed and put ZAVBBS.$$$ in its place",
        "ZAVAREAS.DAT: a stopped run committed ZAVAREAS.$$$ in its place: a run first puts it there",
        "Nothing was changed. A run now would first finish what B1TOB2.CMT names, then look again."}) {
    EXPECT_NE(checking.console().find(std::string(said) + std::string(checking.lineEnd())), std::string::npos)
        << said << " in\n"
        << checking.console();
  }
  EXPECT_EQ(dir.snapshot(), renamedOnce) << "the check changed something";

  TestPlatform again;
  const RunOutcome finished = test::runInProcess(dir, again);
  EXPECT_EQ(finished.status, 0) << finished.console;
  EXPECT_EQ(test::withoutModes(finished.files), test::withoutModes(undisturbed.files)) << "converted, nothing left";
  EXPECT_EQ(again.standardError(), "b1tob2: B1TOB2.CMT: putting in place what a stopped run converted and committed" +
                                       std::string(hostPlatform().lineEnd()));
  EXPECT_EQ(finished.console,
            "Beta 1 to Beta 2 Conversion\r\n\r\n"
            "\xFE Converting ZAVBBS.DAT\r\n\xFE Already Converted!\r\n"
            "\xFE Converting ZAVAREAS.DAT\r\n\xFE Already Converted!\r\n"
            "\xFE Converting ZAVCOMP.DAT\r\n\xFE Already Converted!\r\n"
            "\xFE Converting ZAVPASS.DAT\r\n\xFE Already Converted!\r\n");
}

// What the record names must still be there as it was: a temporary file
// put under its name anew (same bytes, another file), or a data file
// written since, puts nothing in place (each entry is checked before any
// rename), and the run stops with 100, the record kept.
TEST(CommitRecord, ARecordWhoseFilesChangedPutsNothingInPlace) {
  const struct {
    const char* what;
    void (*change)(const ScratchDir& dir);
  } cases[] = {
      {"a temporary file swapped",
       [](const ScratchDir& dir) {
         const test::Bytes bytes = dir.read("ZAVAREAS.$$$");
         std::filesystem::remove(dir / "ZAVAREAS.$$$");
         dir.write("ZAVAREAS.$$$", bytes);
       }},
      {"a data file written since",
       [](const ScratchDir& dir) {
         test::Bytes bytes = dir.read("ZAVCOMP.DAT");
         bytes.push_back(1);
         dir.write("ZAVCOMP.DAT", bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    (void)committedAndStopped(dir);
    c.change(dir);
    const Directory before = dir.snapshot();
    TestPlatform checking;
    {
      const test::WorkingDirectory inside(dir.path());
      EXPECT_EQ(CheckRun(checking).run(), 100) << checking.console();
    }
    EXPECT_NE(checking.console().find("but one of them changed since: a run would stop"), std::string::npos)
        << checking.console();
    TestPlatform again;
    const RunOutcome refused = test::runInProcess(dir, again);
    EXPECT_EQ(refused.status, 100) << refused.console;
    EXPECT_NE(again.standardError().find("was changed since a stopped run committed its conversion"), std::string::npos)
        << again.standardError();
    EXPECT_EQ(refused.files, before) << "nothing put in place, the record kept for a run after the sysop's look";
  }
}

// A record cut short commits nothing: it goes, and the run converts as if
// it had never been there, the temporary files beside it left over.
TEST(CommitRecord, ARecordCutShortIsRemovedAndTheRunConverts) {
  const RunOutcome undisturbed = test::runOn(test::beta1DataSet());
  ScratchDir dir;
  (void)committedAndStopped(dir);
  const test::Bytes whole = dir.read(std::string(kCommitRecordName));
  dir.write(std::string(kCommitRecordName), test::Bytes(whole.begin(), whole.end() - 4));
  TestPlatform again;
  const RunOutcome run = test::runInProcess(dir, again);
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.console, undisturbed.console);
  EXPECT_EQ(test::withoutModes(run.files), test::withoutModes(undisturbed.files));
}

}  // namespace
}  // namespace b1tob2
