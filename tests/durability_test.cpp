// What makes a replacement durable, checked on whole runs over the sweep's
// start states: the order of the host operations that replace each data
// file, and crashes after every operation of a run on a disk that keeps
// only what was synced.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/in_process_run.h"
#include "support/memory_platform.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/start_states.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Directory;
using test::DiskFile;
using test::DiskState;
using test::kDataFileNames;
using test::kLockFileName;

using test::kTemporaryFileNames;
using test::LoggedOp;
using test::MemoryPlatform;
using test::Op;
using test::ScratchDir;
using test::TestPlatform;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
using OpMatch = std::function<bool(const LoggedOp&)>;

// The index of the first operation in [from, end) that matches, or kNone.
std::size_t firstOf(const std::vector<LoggedOp>& log, std::size_t from, const OpMatch& match) {
  for (std::size_t i = from; i < log.size(); ++i) {
    if (match(log[i])) return i;
  }
  return kNone;
}

// The index of the last operation before `end` that matches, or kNone.
std::size_t lastOf(const std::vector<LoggedOp>& log, std::size_t end, const OpMatch& match) {
  for (std::size_t i = std::min(end, log.size()); i-- > 0;) {
    if (match(log[i])) return i;
  }
  return kNone;
}

OpMatch is(Op op, const std::string& name) {
  return [=](const LoggedOp& o) { return o.op == op && o.name == name; };
}

// Whether the operation at `at` happens before the one at `later`, both found.
::testing::AssertionResult before(const std::vector<LoggedOp>& log, std::size_t at, const char* what, std::size_t later,
                                  const char* laterWhat) {
  if (at == kNone) return ::testing::AssertionFailure() << "missing: " << what;
  if (later == kNone) return ::testing::AssertionFailure() << "missing: " << laterWhat;
  if (at < later) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " (operation " << at << ") comes after " << laterWhat
                                       << " (operation " << later << ") of " << log.size();
}

// The handles that are open, locks aside, just before operation `at`.
std::vector<const LoggedOp*> openHandlesAt(const std::vector<LoggedOp>& log, std::size_t at) {
  std::vector<const LoggedOp*> open;
  for (std::size_t i = 0; i < at && i < log.size(); ++i) {
    const bool opens = log[i].op == Op::kOpen || log[i].op == Op::kCreate || log[i].op == Op::kOpenForReading ||
                       log[i].op == Op::kCreateLock;
    if (opens && log[i].handle != kNoHandle) {
      open.push_back(&log[i]);
    } else if (log[i].op == Op::kClose || log[i].op == Op::kCloseInBackground) {
      std::erase_if(open, [&](const LoggedOp* o) { return o->handle == log[i].handle; });
    }
  }
  return open;
}

// An undisturbed run of `kind` on `original`, with every host operation
// it made.
struct LoggedRun : test::RunOutcome {
  std::vector<LoggedOp> log;
};
LoggedRun loggedRun(const Directory& original, test::RunKind kind) {
  ScratchDir dir;
  dir.materialize(original);
  TestPlatform platform;
  LoggedRun run{test::runInProcess(dir, platform, kind), {}};
  run.log = platform.log();
  return run;
}

// A data file an undisturbed run replaced: the run, what the file held
// before, its index, names and where in the log the rename over it is.
struct Replacement {
  const LoggedRun& run;
  const Directory& original;
  std::size_t file;
  std::string data;
  std::string temporary;
  std::size_t rename;
};

// Runs `kind` undisturbed over every start state, checks that no data file
// is ever written, created, removed, renamed away or given attributes by
// its name, and that each changes only by one rename of its temporary file
// over it, and hands `check` each one replaced.
void forEachReplacement(test::RunKind kind, const std::function<void(const Replacement&)>& check) {
  for (const auto& [state, original] : test::sweepStartStates()) {
    SCOPED_TRACE(state);
    const LoggedRun run = loggedRun(original, kind);
    ASSERT_EQ(run.status, 0) << run.console;
    const std::vector<LoggedOp>& log = run.log;
    for (std::size_t file = 0; file < kDataFileNames.size(); ++file) {
      const std::string data = kDataFileNames[file];
      const std::string temporary = kTemporaryFileNames[file];
      SCOPED_TRACE(data);
      for (const LoggedOp& op : log) {
        const bool changes = op.op == Op::kWrite || op.op == Op::kCreate || op.op == Op::kRemove ||
                             op.op == Op::kRename || op.op == Op::kCopyAttributes;
        EXPECT_FALSE(changes && op.name == data)
            << "operation " << static_cast<int>(op.op) << " changes the data file by its name";
      }
      const std::size_t rename = firstOf(log, 0, [&](const LoggedOp& o) {
        return o.op == Op::kRename && o.name == temporary && o.other == data;
      });
      const bool converted = run.files.at(data).bytes != original.at(data).bytes;
      ASSERT_EQ(rename != kNone, converted) << "a data file changes only by a rename over it";
      if (!converted) continue;
      EXPECT_EQ(firstOf(log, rename + 1, is(Op::kRename, temporary)), kNone) << "renamed twice";
      check(Replacement{run, original, file, data, temporary, rename});
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// An undisturbed run replaces each data file it converts only this way:
// the temporary file's last write, its attribute copy, its sync, then the
// close of the temporary and of the data file, the rename of the temporary
// over the data file and the sync of the directory, all under the data
// file's lock. No data file is ever written, created, removed, renamed
// away or given attributes.
TEST(Durability, EachReplacementIsSyncedClosedRenamedAndSyncedUnderItsLock) {
  forEachReplacement(test::RunKind::kConvert, [](const Replacement& replaced) {
    const std::vector<LoggedOp>& log = replaced.run.log;
    const std::string& data = replaced.data;
    const std::string& temporary = replaced.temporary;
    const std::size_t rename = replaced.rename;
    const std::size_t create = lastOf(log, rename, is(Op::kCreate, temporary));
    ASSERT_NE(create, kNone);
    const OsHandle handle = log[create].handle;
    const auto onTemporary = [handle](Op op) -> OpMatch {
      return [=](const LoggedOp& o) { return o.op == op && o.handle == handle; };
    };
    // The host reuses handle numbers: this one's life ends at its close.
    const std::size_t closeTemporary = firstOf(log, create, onTemporary(Op::kClose));
    const std::size_t end = closeTemporary == kNone ? log.size() : closeTemporary;
    const std::size_t lastWrite = lastOf(log, end, onTemporary(Op::kWrite));
    const std::size_t copy = lastOf(log, end, [&](const LoggedOp& o) {
      return o.op == Op::kCopyAttributes && o.handle == handle && o.other == data;
    });
    const std::size_t sync = lastOf(log, end, onTemporary(Op::kSync));
    const std::size_t closeData = lastOf(log, rename, is(Op::kClose, data));
    const std::size_t syncDirectory = firstOf(log, rename, is(Op::kSyncDirectory, "."));
    EXPECT_TRUE(before(log, lastWrite, "the last write", copy, "the attribute copy"));
    EXPECT_TRUE(before(log, copy, "the attribute copy", sync, "the sync"));
    EXPECT_TRUE(before(log, sync, "the sync", closeTemporary, "the close of the temporary"));
    EXPECT_TRUE(before(log, sync, "the sync", closeData, "the close of the data file"));
    EXPECT_TRUE(before(log, closeTemporary, "the close of the temporary", rename, "the rename"));
    EXPECT_TRUE(before(log, closeData, "the close of the data file", rename, "the rename"));
    EXPECT_TRUE(before(log, rename, "the rename", syncDirectory, "the directory sync"));
    // The one handle of the data file that may be open at the rename: a
    // read-only one, opened after the checks and let go of in the
    // background after the directory sync, so that the replaced file is
    // freed off the run's way.
    for (const LoggedOp* open : openHandlesAt(log, rename)) {
      const auto at = static_cast<std::size_t>(open - log.data());
      if (open->name == data && open->op == Op::kOpenForReading && at > closeTemporary) {
        const std::size_t release = firstOf(log, at, [&](const LoggedOp& o) {
          return o.op == Op::kCloseInBackground && o.handle == open->handle;
        });
        EXPECT_TRUE(before(log, syncDirectory, "the directory sync", release, "the release of the replaced file"));
        continue;
      }
      EXPECT_TRUE(open->name != data && open->name != temporary)
          << "a handle of " << open->name << " is still open at the rename";
    }

    // The lock file of the directory: created before the temporary file
    // (and before whatever stood under its name is removed), removed and
    // let go of only after the directory sync.
    const std::size_t lock = lastOf(log, create, is(Op::kCreateLock, kLockFileName));
    ASSERT_NE(lock, kNone) << "no lock file before the temporary file is created";
    const std::size_t removeLock = firstOf(log, lock, is(Op::kRemove, kLockFileName));
    const std::size_t closeLock =
        firstOf(log, lock, [&](const LoggedOp& o) { return o.op == Op::kClose && o.handle == log[lock].handle; });
    const std::size_t clearTemporary = lastOf(log, create, is(Op::kRemove, temporary));
    EXPECT_TRUE(before(log, lock, "the lock file", clearTemporary, "the removal under the temporary name"));
    EXPECT_TRUE(before(log, syncDirectory, "the directory sync", removeLock, "the removal of the lock file"));
    EXPECT_TRUE(before(log, syncDirectory, "the directory sync", closeLock, "the close of the lock file"));
  });
}

// A --backup run keeps each original by a link made after the temporary
// file is synced and closed and the data file closed, just before the
// rename, under the directory's lock; the directory sync after the rename
// makes both durable. Nothing else of the original changes.
TEST(Durability, EachKeptOriginalIsLinkedJustBeforeTheRenameAndSyncedWithIt) {
  forEachReplacement(test::RunKind::kBackup, [](const Replacement& r) {
    const std::vector<LoggedOp>& log = r.run.log;
    const std::string kept = test::kOriginalFileNames[r.file];
    const std::size_t link = firstOf(log, 0, is(Op::kLink, r.data));
    ASSERT_NE(link, kNone) << "a link for each file converted";
    EXPECT_EQ(log[link].other, kept);
    EXPECT_EQ(r.run.files.at(kept).bytes, r.original.at(r.data).bytes);
    EXPECT_TRUE(before(log, lastOf(log, link, is(Op::kCreateLock, kLockFileName)), "the lock file", link, "the link"));
    EXPECT_TRUE(before(log, lastOf(log, r.rename, is(Op::kClose, r.temporary)), "the close of the temporary", link,
                       "the link"));
    EXPECT_TRUE(before(log, lastOf(log, r.rename, is(Op::kClose, r.data)), "the close of the data file", link,
                       "the link"));
    EXPECT_TRUE(before(log, link, "the link", r.rename, "the rename"));
    const std::size_t syncBefore = lastOf(log, r.rename, is(Op::kSyncDirectory, "."));
    EXPECT_TRUE(syncBefore == kNone || syncBefore < link)
        << "no directory sync between the link and the rename: one makes both durable";
    EXPECT_TRUE(before(log, r.rename, "the rename", firstOf(log, r.rename, is(Op::kSyncDirectory, ".")),
                       "the directory sync"));
    for (const LoggedOp& op : log) {
      EXPECT_FALSE(op.name == kept && op.op != Op::kStateOf)
          << "operation " << static_cast<int>(op.op) << " on the kept original";
    }
  });
}

// `files` as a disk holds them, with the permission bits a scratch
// directory's files get (the temporary file's are narrower).
DiskState diskOf(const Directory& files) {
  DiskState disk;
  for (const auto& [name, entry] : files) disk[name] = DiskFile{entry.bytes, 0644};
  return disk;
}

// The disk states checked per crash point at most (about).
constexpr std::size_t kStatesPerCrash = 48;

// Each file of `disk` with its length and permission bits.
std::string describe(const DiskState& disk) {
  std::string text;
  for (const auto& [name, file] : disk) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", file.mode);
    text += " " + name + " (" + std::to_string(file.bytes.size()) + " bytes, mode " + mode + ")";
  }
  return text;
}

// Whether the crash state `disk` holds each data file as in `start` or as
// in `converted` (all of them one or the other where no commit record is
// durable), and a run of `kind` on it converts exactly, leaving no
// temporary file and everything durable. With --backup and --restore each
// kept original (BASE.B1) there is the Beta 1 original, and with --restore
// the original is always somewhere: in the data file or kept.
::testing::AssertionResult recovers(const DiskState& disk, const DiskState& start, const DiskState& converted,
                                    test::RunKind kind = test::RunKind::kConvert, bool noLinks = false) {
  const DiskState& beta1 = kind == test::RunKind::kRestore ? converted : start;
  // The same content and permission bits, whatever other names it has.
  const auto same = [](const DiskFile& a, const DiskFile& b) { return a.bytes == b.bytes && a.mode == b.mode; };
  DiskState expected = converted;
  for (std::size_t i = 0; i < kDataFileNames.size(); ++i) {
    const char* name = kDataFileNames[i];
    const char* keptName = test::kOriginalFileNames[i];
    const auto found = disk.find(name);
    const auto kept = disk.find(keptName);
    const bool keptIsOriginal = kept != disk.end() && same(kept->second, beta1.at(name));
    if (kept != disk.end() && !keptIsOriginal) {
      return ::testing::AssertionFailure() << keptName << " is not the original on the disk:" << describe(disk);
    }
    // Without links the original steps aside under its kept name first.
    if (found == disk.end() && keptIsOriginal && noLinks) continue;
    if (found == disk.end() || (!same(found->second, start.at(name)) && !same(found->second, converted.at(name)))) {
      return ::testing::AssertionFailure()
             << name << " is neither its original nor its converted content on the disk:" << describe(disk);
    }
    if (kind == test::RunKind::kRestore && !same(found->second, beta1.at(name)) && !keptIsOriginal) {
      return ::testing::AssertionFailure() << "the original of " << name << " is lost:" << describe(disk);
    }
    // A power cut may keep a replacement and lose the link made just
    // before it: the conversion is whole, without its kept original.
    if (kind == test::RunKind::kBackup && kept == disk.end() && same(found->second, converted.at(name))) {
      expected.erase(keptName);
    }
  }
  // Never mixed: without a durable commit record every data file is as it
  // was, or every one converted.
  if (!disk.contains("B1TOB2.CMT")) {
    bool asItWas = true;
    bool allConverted = true;
    for (const char* name : kDataFileNames) {
      const auto found = disk.find(name);
      asItWas = asItWas && found != disk.end() && same(found->second, start.at(name));
      allConverted = allConverted && found != disk.end() && same(found->second, converted.at(name));
    }
    if (!asItWas && !allConverted) {
      return ::testing::AssertionFailure() << "a mixed directory without a commit record:" << describe(disk);
    }
  }
  MemoryPlatform again(disk);
  if (noLinks) again.refuseLinks();
  const int status = test::runConversion(again, kind);
  // A lock file the crash left is that of a run that is gone: the run
  // removes it, also with nothing left to convert, though not durably (a
  // lock file's removal never is: a power cut may leave it, stale). Only an
  // empty one stays where nothing is left to convert: it can't be told from
  // a run that has just created it, and a run that needs the directory
  // takes it for gone after two seconds.
  DiskState cached = again.cached();
  DiskState durable = again.durable();
  if (const auto left = cached.find(kLockFileName);
      left != cached.end() && left->second.bytes.empty() && disk.contains(kLockFileName)) {
    cached.erase(left);
  }
  durable.erase(kLockFileName);
  const bool exact = cached == expected && durable == expected;
  if (status != 0 || !exact) {
    return ::testing::AssertionFailure() << "the run after the crash on" << describe(disk) << " exits with " << status
                                         << " and leaves" << describe(again.cached())
                                         << ", durable:" << describe(again.durable()) << "\n"
                                         << again.console();
  }
  return ::testing::AssertionSuccess();
}

// Power fails at each operation of an undisturbed run of `kind` in turn
// (and after its last one), named as the how-manieth of its kind on its
// file: the same point however the run's two threads interleave; on each
// start state (for --restore: as an undisturbed --backup run leaves it).
// For every state the disk may then hold, recovers() holds. Returns the
// crash points and states checked.
std::pair<std::size_t, std::size_t> losePowerAtEachOperation(test::RunKind kind, bool noLinks) {
  std::size_t crashPoints = 0;
  std::size_t statesChecked = 0;
  for (const auto& [state, original] : test::sweepStartStates()) {
    SCOPED_TRACE(state);
    DiskState start = diskOf(original);
    if (kind == test::RunKind::kRestore) {
      MemoryPlatform backedUp(start);
      EXPECT_EQ(test::runConversion(backedUp, test::RunKind::kBackup), 0);
      start = backedUp.cached();
    }
    MemoryPlatform reference(start);
    if (noLinks) reference.refuseLinks();
    EXPECT_EQ(test::runConversion(reference, kind), 0) << reference.console();
    const DiskState converted = reference.cached();
    if (kind == test::RunKind::kConvert) {
      // The memory disk converts as the host's file system does.
      const test::RunOutcome onHost = test::runOn(original);
      EXPECT_EQ(onHost.status, 0);
      EXPECT_EQ(reference.console(), onHost.console);
      Directory convertedFiles;
      for (const auto& [name, file] : converted) convertedFiles[name] = test::file(file.bytes, 0);
      EXPECT_EQ(convertedFiles, test::withoutModes(onHost.files));
    }

    const std::vector<MemoryPlatform::DiskOp>& log = reference.log();
    for (std::size_t k = 0; k <= log.size(); ++k) {
      MemoryPlatform crashing(start);
      if (noLinks) crashing.refuseLinks();
      if (k < log.size()) {
        std::size_t nth = 0;
        for (std::size_t i = 0; i <= k; ++i) {
          if (log[i].op == log[k].op && log[i].file == log[k].file) ++nth;
        }
        crashing.losePowerAt(log[k].op, log[k].file, nth);
      }
      SCOPED_TRACE("power lost at call " + std::to_string(k + 1) + " of " + std::to_string(log.size()));
      (void)test::runConversion(crashing, kind);
      EXPECT_EQ(crashing.powerLost(), k < log.size());
      ++crashPoints;
      for (const DiskState& disk : crashing.crashStates(kStatesPerCrash)) {
        ++statesChecked;
        const ::testing::AssertionResult result = recovers(disk, start, converted, kind, noLinks);
        EXPECT_TRUE(result);
        if (!result) return {crashPoints, statesChecked};  // one broken state tells it all
      }
    }
  }
  return {crashPoints, statesChecked};
}

// Every data file is its original or its converted content with its
// permission bits after any power loss, and a run on that disk converts
// exactly what an undisturbed run does, leaves no temporary file, and
// leaves it all durable.
TEST(Durability, NoPowerLossLosesOrHalfWritesAFile) {
  const auto [crashPoints, statesChecked] = losePowerAtEachOperation(test::RunKind::kConvert, false);
  if (HasFailure()) return;
  std::printf("[summary] power loss: %zu crash points, %zu disk states checked, no file lost\n", crashPoints,
              statesChecked);
}

// The same for --backup, with and without links, and for --restore: no
// power loss loses the original or leaves a kept one that differs from it.
TEST(Durability, NoPowerLossLosesAnOriginalKeptOrRestored) {
  const struct {
    test::RunKind kind;
    bool noLinks;
    const char* what;
  } runs[] = {{test::RunKind::kBackup, false, "--backup"},
              {test::RunKind::kBackup, true, "--backup without links"},
              {test::RunKind::kRestore, false, "--restore"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    const auto [crashPoints, statesChecked] = losePowerAtEachOperation(run.kind, run.noLinks);
    if (HasFailure()) return;
    std::printf("[summary] power loss of %s: %zu crash points, %zu disk states checked, no original lost\n", run.what,
                crashPoints, statesChecked);
  }
}

}  // namespace
}  // namespace b1tob2
