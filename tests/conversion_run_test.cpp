// Whole runs in this process over a scratch directory, with any single host
// operation failing: every data file ends up either as it was or completely
// converted, a failed run says so in its last line and exit status, and a
// second run completes the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

#include "run/check_run.h"
#include "run/conversion_run.h"
#include "support/in_process_run.h"
#include "support/print_io_error.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/start_states.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::beta1DataSet;
using test::Bytes;
using test::Directory;
using test::Fault;
using test::kBackupFileNames;
using test::kDataFileNames;
using test::Op;
using test::RunOutcome;
using test::runInProcess;
using test::runOn;
using test::ScratchDir;
using test::sweepStartStates;
using test::TestPlatform;
using test::withoutModes;

// The last line of `console`, with its CR LF.
std::string lastLine(const std::string& console) {
  const std::size_t end = console.size() >= 2 ? console.size() - 2 : 0;
  const std::size_t previous = end == 0 ? std::string::npos : console.rfind("\r\n", end - 1);
  return console.substr(previous == std::string::npos ? 0 : previous + 2);
}

// A run that throws anything but its exit must not leave the tests after it
// in its scratch directory, which is gone by then.
TEST(InProcessRun, WorkingDirectoryComesBackWhenAnExceptionLeavesTheRun) {
  const std::filesystem::path home = std::filesystem::current_path();
  ScratchDir dir;
  try {
    const test::WorkingDirectory inside(dir.path());
    ASSERT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), dir.path()));
    throw std::runtime_error("a failure of the harness");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(std::filesystem::current_path(), home);
}

TEST(ConversionRun, UndisturbedRunConvertsEverythingAndASecondRunChangesNothing) {
  const Directory original = beta1DataSet();
  ScratchDir dir;
  const RunOutcome first = runOn(original, std::nullopt, &dir);
  ASSERT_EQ(first.status, 0) << first.console;
  EXPECT_EQ(first.files.at("ZAVBBS.DAT").bytes.size(), 849u);
  EXPECT_EQ(first.files.at("ZAVAREAS.DAT").bytes.size(), 3 * 321u);
  EXPECT_EQ(first.files.at("ZAVCOMP.DAT").bytes.size(), 600u);
  EXPECT_EQ(first.files.at("ZAVPASS.DAT").bytes.size(), 4 * 120u);
  EXPECT_EQ(first.files.size(), 4u) << "no temporary file is left";
  const test::Prediction predicted = test::predictRun(original, test::Marker::kCodePage437);
  EXPECT_EQ(withoutModes(first.files), withoutModes(predicted.files));
  EXPECT_EQ(test::bytesOf(first.console), predicted.console);

  TestPlatform again;
  const RunOutcome second = runInProcess(dir, again);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.files, first.files);
  EXPECT_EQ(second.console,
            "Beta 1 to Beta 2 Conversion\r\n\r\n"
            "\xFE Converting ZAVBBS.DAT\r\n\xFE Already Converted!\r\n"
            "\xFE Converting ZAVAREAS.DAT\r\n\xFE Already Converted!\r\n"
            "\xFE Converting ZAVCOMP.DAT\r\n\xFE Already Converted!\r\n"
            "\xFE Converting ZAVPASS.DAT\r\n\xFE Already Converted!\r\n");
}

// The operations a reason line may name for a failed host operation of
// each kind: what the run was doing when it failed (a state by handle is
// taken to read a length, to see a file unchanged before its replacement,
// to see the temporary file still under its name before the rename).
std::vector<std::string> operationsFor(const test::LoggedOp& op) {
  switch (op.op) {
    case Op::kOpen:
    case Op::kOpenForReading:
    case Op::kOpenDirectory: return {"open"};
    case Op::kCreate:
    case Op::kCreateLock: return {"create"};
    case Op::kRemove: return {"remove", "create"};  // what stood under the temporary name goes first
    case Op::kRead: return {"read"};
    case Op::kWrite: return {"write"};
    case Op::kSync: return {"sync"};
    case Op::kClose: return {"close", "remove"};  // the lock file is closed as it is removed
    case Op::kCloseInBackground: return {"close"};
    case Op::kRename: return {"rename to " + op.other};
    case Op::kSyncDirectory: return {"sync its directory"};
    case Op::kLink: return {"link to "};
    case Op::kCopyAttributes:
    case Op::kCopyExtendedAttributes: return {"give it the owner and permissions of " + op.other};
    case Op::kOwnerKeepable: return {"look up the owner"};
    case Op::kFileSystem:
    case Op::kFreeSpace: return {"look up the file system"};
    case Op::kEntryRefusal: return {"look up"};
    case Op::kLockHeld: return {"read", "remove"};
    case Op::kConsole: return {"write"};
    case Op::kState:
    case Op::kStateOf: return {"look up", "read", "open", "replace", "rename to ", "remove"};
    case Op::kLookup: return {"look up", "read", "open"};
    default: return {};
  }
}

// Whether `file` is what a reason line names for a failure of `op`: the
// file it was on; "." where the working directory could not be opened; for
// the working directory otherwise (its listing, its flush, its file
// system) a data file in it, a backup name looked for there, or the commit
// record; "standard output" for the console.
bool namesTheFileOf(const std::string& file, const test::LoggedOp& op) {
  if (op.op == Op::kConsole) return file == "standard output";
  if (op.op == Op::kOpenDirectory) return file == ".";
  if (op.name == "." || op.op == Op::kFileSystem) {
    return std::find(kDataFileNames.begin(), kDataFileNames.end(), file) != kDataFileNames.end() ||
           std::find(kBackupFileNames.begin(), kBackupFileNames.end(), file) != kBackupFileNames.end() ||
           std::ranges::find(test::kOriginalFileNames, file) != test::kOriginalFileNames.end() || file == "B1TOB2.CMT";
  }
  return file == op.name;
}

// A stopped run left no temporary file of its own: one under a temporary
// name is what stood there before the run, byte for byte; and one that
// stood there is still there unless the run removed it before the fault,
// the operation `faulted` of `log`.
void expectNoTemporaryOfTheRun(const Directory& before, const Directory& after, const std::vector<test::LoggedOp>& log,
                               std::size_t faulted) {
  for (const char* name : test::kTemporaryFileNames) {
    const auto removedBefore = [&] {
      for (std::size_t i = 0; i < faulted; ++i) {
        if (log[i].op == Op::kRemove && log[i].name == name) return true;
      }
      return false;
    };
    if (before.contains(name) && !removedBefore()) {
      EXPECT_TRUE(after.contains(name) && after.at(name).bytes == before.at(name).bytes)
          << "the stop removed " << name << ", which stood there before the run";
    }
    if (!after.contains(name)) continue;
    EXPECT_TRUE(before.contains(name) && after.at(name).bytes == before.at(name).bytes)
        << "the stopped run left its temporary file " << name;
  }
}

// No file was removed by its name while the run held a handle of it open:
// DOS corrupts its file allocation table when an open file is deleted, so a
// stop closes its temporary file before it removes it.
void expectNoOpenFileRemoved(const std::vector<test::LoggedOp>& log) {
  std::map<OsHandle, std::string> open;
  for (const test::LoggedOp& op : log) {
    switch (op.op) {
      case Op::kOpen:
      case Op::kOpenForReading:
      case Op::kCreate:
      case Op::kCreateLock:
        if (op.handle != kNoHandle) open[op.handle] = op.name;
        break;
      case Op::kClose:
      case Op::kCloseInBackground: open.erase(op.handle); break;
      case Op::kRename:
        for (auto& [handle, name] : open) {
          if (name == op.name) name = op.other;
        }
        break;
      case Op::kRemove:
        for (const auto& [handle, name] : open) EXPECT_NE(name, op.name) << "removed while open";
        break;
      default: break;
    }
  }
}

// The stop put exactly one line on standard error, before its report: the
// file and operation the fault `hit` was, and the tool's words for the
// error it stopped with (an injected failure has no host words).
void expectTheReasonOf(const TestPlatform& platform, const test::LoggedOp& hit, int status) {
  const std::string& errors = platform.standardError();
  const std::string prefix = "b1tob2: ";
  const std::string tail = std::string(": ") + errorMessage(static_cast<IoError>(status)) +
                           std::string(hostPlatform().lineEnd());
  ASSERT_TRUE(errors.starts_with(prefix) && errors.ends_with(tail) && errors.find('\n') == errors.size() - 1)
      << "standard error: " << errors;
  const std::string reason = errors.substr(prefix.size(), errors.size() - prefix.size() - tail.size());
  const std::size_t cant = reason.find(": can't ");
  ASSERT_NE(cant, std::string::npos) << reason;
  const std::string file = reason.substr(0, cant);
  const std::string operation = reason.substr(cant + 8);
  EXPECT_TRUE(namesTheFileOf(file, hit)) << reason << " for a failed operation on " << hit.name;
  const std::vector<std::string> expected = operationsFor(hit);
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                          [&](const std::string& verb) { return operation.starts_with(verb); }))
      << reason << " for a failed operation of kind " << static_cast<int>(hit.op);
}

// The fault that fails the operation `at` of `log` with `failure`: the
// how-manieth call of its kind on its file, which names the same call
// however the run's two threads interleave.
Fault faultAt(const std::vector<test::LoggedOp>& log, std::size_t at, IoError failure) {
  const test::LoggedOp& op = log.at(at);
  std::size_t nth = 0;
  for (std::size_t i = 0; i <= at; ++i) {
    if (log[i].op == op.op && (op.name.empty() || log[i].name == op.name)) ++nth;
  }
  return Fault{op.op, nth, failure, op.name};
}

// Whether a run in turn makes the very call that the fault hit in the
// concurrent run `log`: any but one on the working directory itself (the
// concurrent run looks there for ZAVPASS.DAT earlier, so its listings
// count differently) and one of ZAVPASS.DAT's silent preparation, before
// its first record is read (a failure there leaves the file to its turn,
// which makes that call once more).
bool madeInTurnToo(const std::vector<test::LoggedOp>& log, std::size_t hit) {
  const std::string& name = log[hit].name;
  if (name == ".") return false;
  if (name != "ZAVPASS.DAT" && name != "ZAVPASS.$B1" && name != "ZAVPASS.B1" && name != "ZAVNODE.$$$") {
    return true;
  }
  for (std::size_t i = 0; i < hit; ++i) {
    if (log[i].op == Op::kRead && log[i].name == "ZAVPASS.DAT") return true;
  }
  return false;
}

// The name of the commit record a run leaves when it stops after its
// commit, and `files` with its bytes left out (they name files by their
// numbers, which differ from run to run).
constexpr const char* kCommitRecordName = "B1TOB2.CMT";
Directory withoutRecordBytes(Directory files) {
  if (files.contains(kCommitRecordName)) files[kCommitRecordName].bytes.clear();
  return files;
}

// The sweep over every single failure, on a host as `host` describes it.
struct SweepHost {
  // The host's rename can't replace a file, so data files are replaced by
  // way of their backup names, and a data file may also be found missing
  // with its original under its backup name, which the second run puts
  // back.
  bool dosRename = false;
  // The file system keeps no second names: --backup keeps each original
  // by renaming it aside.
  bool noLinks = false;
  // The run swept: a conversion, one with --backup, or --restore (of the
  // start states as an undisturbed --backup run leaves them).
  test::RunKind kind = test::RunKind::kConvert;
  const char* what = "";
};

// The start states of a sweep of `kind`: those of the conversion, or for
// --restore what an undisturbed --backup run makes of them.
std::vector<std::pair<std::string, Directory>> sweepStatesFor(test::RunKind kind) {
  std::vector<std::pair<std::string, Directory>> states = sweepStartStates();
  if (kind != test::RunKind::kRestore) return states;
  for (auto& [state, files] : states) {
    ScratchDir dir;
    dir.materialize(files);
    TestPlatform platform;
    const RunOutcome backedUp = runInProcess(dir, platform, test::RunKind::kBackup);
    EXPECT_EQ(backedUp.status, 0) << state;
    files = backedUp.files;
  }
  return states;
}

// Fails each operation of an undisturbed run in turn, in each way a host
// can fail it, and checks what is left: every data file is its original or
// its converted content, a stopped run says so in its last line and exit
// status, and a second run completes the conversion without leftovers.
// Where the host's rename replaces a file, ZAVPASS.DAT converts on a second
// thread where the build does so, and a run with the same fault that
// converts every file in its turn must end exactly alike: status, console,
// standard error and files.
void sweepEveryFailure(const SweepHost& host) {
  const IoError failures[] = {kReadFault, kWriteFault, kShortWrite, kOk /* moves no byte */};
  const bool restoring = host.kind == test::RunKind::kRestore;
  std::size_t scenarios = 0;
  std::size_t stopped = 0;
  std::size_t backups = 0;
  std::size_t compared = 0;
  std::size_t committed = 0;
  const auto platformFor = [&] {
    TestPlatform platform;
    if (host.dosRename) platform.renameLikeDos();
    if (host.noLinks) platform.refuseLinks();
    return platform;
  };
  for (const auto& [state, original] : sweepStatesFor(host.kind)) {
    ScratchDir reference;
    TestPlatform counting = platformFor();
    reference.materialize(original);
    const RunOutcome undisturbed = runInProcess(reference, counting, host.kind);
    ASSERT_EQ(undisturbed.status, 0);
    for (std::size_t file = 0; file < kDataFileNames.size() && host.kind == test::RunKind::kBackup; ++file) {
      // Each file converted keeps its original, and only those.
      const char* name = kDataFileNames[file];
      const bool converted = undisturbed.files.at(name).bytes != original.at(name).bytes;
      const auto kept = undisturbed.files.find(test::kOriginalFileNames[file]);
      EXPECT_EQ(kept != undisturbed.files.end(), converted) << test::kOriginalFileNames[file];
      if (converted && kept != undisturbed.files.end()) {
        EXPECT_EQ(kept->second.bytes, original.at(name).bytes);
      }
    }
    const std::size_t operations = counting.operations();
    ASSERT_GT(operations, 20u);

    for (std::size_t k = 1; k <= operations; ++k) {
      for (const IoError failure : failures) {
        const Fault fault = faultAt(counting.log(), k - 1, failure);
        SCOPED_TRACE(state + ": call " + std::to_string(fault.nth) + " of kind " +
                     std::to_string(static_cast<int>(*fault.op)) + " on '" + fault.file + "' (operation " +
                     std::to_string(k) + ") failing with " + std::to_string(errorNumber(failure)));
        ++scenarios;
        ScratchDir dir;
        dir.materialize(original);
        TestPlatform platform = platformFor();
        platform.inject(fault);
        const RunOutcome hit = runInProcess(dir, platform, host.kind);
        ASSERT_TRUE(platform.hitAt()) << "the fault names a call the run makes";
        const std::size_t at = *platform.hitAt();
        for (std::size_t file = 0; file < kDataFileNames.size(); ++file) {
          const char* name = kDataFileNames[file];
          // The Beta 1 original: the data file at the start, or for a
          // restore what it puts back.
          const Directory& beta1 = restoring ? undisturbed.files : original;
          const auto now = hit.files.find(name);
          const auto backup = hit.files.find(kBackupFileNames[file]);
          const auto kept = hit.files.find(test::kOriginalFileNames[file]);
          const bool keptIsOriginal = kept != hit.files.end() && beta1.contains(name) &&
                                      kept->second.bytes == beta1.at(name).bytes;
          if (kept != hit.files.end()) {
            EXPECT_TRUE(keptIsOriginal) << test::kOriginalFileNames[file] << " is not the original";
          }
          if (now == hit.files.end() && (host.dosRename || host.noLinks) &&
              ((backup != hit.files.end() && backup->second.bytes == original.at(name).bytes) || keptIsOriginal)) {
            ++backups;  // the file it replaces, under its backup name, or the original kept
            continue;
          }
          ASSERT_NE(now, hit.files.end()) << name << " is missing";
          EXPECT_TRUE(now->second.bytes == original.at(name).bytes ||
                      now->second.bytes == undisturbed.files.at(name).bytes)
              << name << " is neither its original nor its converted content";
          if (restoring && now->second.bytes != beta1.at(name).bytes) {
            EXPECT_TRUE(keptIsOriginal) << "the original of " << name << " is lost";
          }
        }
        EXPECT_FALSE(hit.files.contains(test::kLockFileName)) << "a stop removes the run's lock file";
        if (hit.status == 0) {
          EXPECT_EQ(hit.files, undisturbed.files);
          EXPECT_EQ(hit.console, undisturbed.console);
        } else {
          ++stopped;
          char expected[32];
          std::snprintf(expected, sizeof expected, "Runtime error %03d at ", hit.status);
          const std::string last = lastLine(hit.console);
          EXPECT_TRUE(std::regex_match(last, std::regex(std::string(expected) + "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
              << "last line: " << last;
          // Without a commit record left, the directory is all as it was
          // (a stop before the commit, which leaves nothing of its own) or
          // all converted (a stop after the record went); with one, the
          // next run finishes what it names.
          if (!hit.files.contains(kCommitRecordName)) {
            bool asItWas = true;
            bool converted = true;
            for (const char* name : kDataFileNames) {
              const auto now = hit.files.find(name);
              asItWas = asItWas && now != hit.files.end() && now->second.bytes == original.at(name).bytes;
              converted = converted && now != hit.files.end() && now->second.bytes == undisturbed.files.at(name).bytes;
            }
            EXPECT_TRUE(asItWas || converted) << "the stop left a mixed directory";
            if (!converted) expectNoTemporaryOfTheRun(original, hit.files, platform.log(), at);
          } else {
            ++committed;
          }
          expectNoOpenFileRemoved(platform.log());
          expectTheReasonOf(platform, platform.log().at(at), hit.status);
          EXPECT_TRUE(platform.removedOnInterrupt().empty())
              << "a signal after the stop would remove " << platform.removedNamesOnInterrupt().front();
        }
        if (!host.dosRename && madeInTurnToo(platform.log(), at)) {
          ++compared;
          ScratchDir inTurnDir;
          inTurnDir.materialize(original);
          TestPlatform inTurn = platformFor();
          inTurn.inject(fault);
          const RunOutcome sequential = runInProcess(inTurnDir, inTurn, host.kind, true);
          EXPECT_EQ(hit.status, sequential.status);
          EXPECT_EQ(hit.console, sequential.console);
          EXPECT_EQ(platform.standardError(), inTurn.standardError());
          EXPECT_EQ(withoutRecordBytes(hit.files), withoutRecordBytes(sequential.files))
              << "the files a run in turn leaves";
        }
        TestPlatform again = platformFor();
        const RunOutcome second = runInProcess(dir, again, host.kind);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.files, undisturbed.files) << "a second run completes the conversion";
      }
    }
  }
  EXPECT_GT(stopped, scenarios / 4) << "most injected failures must stop the run";
  if (host.dosRename) {
    EXPECT_GT(backups, 0u) << "some failure falls between the two renames";
  } else {
    EXPECT_GT(compared, scenarios / 2) << "most failures are compared with a run in turn";
  }
  if (!::testing::Test::HasFailure()) {
    std::printf(
        "[summary] fault sweep%s: %zu scenarios, %zu stopped the run (%zu after the commit, %zu left a data "
        "file under its backup name, %zu compared with a run in turn), no file lost\n",
        host.what, scenarios, stopped, committed, backups, compared);
  }
}

TEST(ConversionRun, NoSingleFailureLosesOrHalfWritesAFile) { sweepEveryFailure({}); }

TEST(ConversionRun, NoSingleFailureLosesAFileWhereNoRenameReplacesOne) {
  sweepEveryFailure({.dosRename = true, .what = " with a DOS rename"});
}

// --backup and --restore under the same sweep: no single failure loses the
// original, and a kept one is always the original byte for byte; a second
// run of the same kind ends as an undisturbed one.
TEST(ConversionRun, NoSingleFailureLosesAnOriginalKeptOrRestored) {
  const SweepHost hosts[] = {
      {.kind = test::RunKind::kBackup, .what = " of --backup"},
      {.noLinks = true, .kind = test::RunKind::kBackup, .what = " of --backup without links"},
      {.dosRename = true, .kind = test::RunKind::kBackup, .what = " of --backup with a DOS rename"},
      {.kind = test::RunKind::kRestore, .what = " of --restore"},
      {.dosRename = true, .kind = test::RunKind::kRestore, .what = " of --restore with a DOS rename"},
  };
  for (const SweepHost& host : hosts) {
    SCOPED_TRACE(host.what);
    sweepEveryFailure(host);
    if (HasFatalFailure()) return;
  }
}

TEST(ConversionRun, DeviceReadErrorsStopTheRunInsteadOfPassingForConverted) {
  const Directory original = beta1DataSet();
  const struct {
    const char* what;
    std::size_t nthRead;  // of the file's reads
    const char* file;
    const char* site;
    const char* untouchedFrom;  // this data file and those after it
  } cases[] = {
      {"the one record of ZAVBBS.DAT", 1, "ZAVBBS.DAT", " at 0001:", "ZAVBBS.DAT"},
      // After the read of all ZAVAREAS.DAT: the read that looks past its
      // last whole record, for its trailing part.
      {"the read past the records of ZAVAREAS.DAT", 2, "ZAVAREAS.DAT", " at 0001:", "ZAVAREAS.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutcome hit = runOn(original, Fault{Op::kRead, c.nthRead, kReadFault, c.file});
    EXPECT_EQ(hit.status, 161);
    EXPECT_NE(lastLine(hit.console).find(std::string("Runtime error 161") + c.site), std::string::npos) << hit.console;
    EXPECT_EQ(hit.console.find("Already Converted"), std::string::npos);
    bool untouched = false;
    for (const char* name : kDataFileNames) {
      untouched = untouched || std::string(name) == c.untouchedFrom;
      if (untouched) {
        EXPECT_EQ(hit.files.at(name).bytes, original.at(name).bytes) << name;
      }
    }
  }
}

TEST(ConversionRun, OnlyAMissingOrInaccessibleFileCountsAsNotFound) {
  const Directory original = beta1DataSet();
  // Standard error: nothing for a missing file, a note for one there but
  // not open to the run, the reason of a stop. The look-up of the file's
  // links (resolveLinks) refused counts as not found too: nothing was
  // opened, so there is nothing to say of the file itself.
  const struct {
    const char* what;
    Fault fault;
    int status;
    const char* errors;
  } cases[] = {
      {"open: not found", {Op::kOpen, 1, kFileNotFound, "ZAVCOMP.DAT"}, 0, ""},
      {"open: access denied",
       {Op::kOpen, 1, kAccessDenied, "ZAVCOMP.DAT"},
       0,
       "b1tob2: ZAVCOMP.DAT: can't open: Access denied: left in the Beta 1 layout"},
      {"open: too many open files",
       {Op::kOpen, 1, kTooManyOpenFiles, "ZAVCOMP.DAT"},
       4,
       "b1tob2: ZAVCOMP.DAT: can't open: Too many open files"},
      {"open: read fault",
       {Op::kOpen, 1, kReadFault, "ZAVCOMP.DAT"},
       161,
       "b1tob2: ZAVCOMP.DAT: can't open: Read fault"},
      // The plan looks twice (once more under the lock), each time with two
      // look-ups: the first finds the entry, the second follows its links;
      // the run carries out the second plan.
      {"links: access denied", {Op::kLookup, 4, kAccessDenied, "ZAVCOMP.DAT"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.materialize(original);
    TestPlatform platform;
    platform.inject(c.fault);
    const RunOutcome hit = runInProcess(dir, platform);
    ASSERT_TRUE(platform.hitAt()) << "the fault names a call the run makes";
    EXPECT_EQ(hit.status, c.status) << hit.console;
    EXPECT_EQ(platform.standardError(), *c.errors == '\0' ? "" : c.errors + std::string(hostPlatform().lineEnd()));
    EXPECT_EQ(hit.files.at("ZAVCOMP.DAT").bytes, original.at("ZAVCOMP.DAT").bytes);
    EXPECT_EQ(hit.console.find("\xFE File not Found") != std::string::npos, c.status == 0) << hit.console;
  }
}

// Another program that changes a data file after the run's look under its
// locks, just before the file's turn: the run converts only the very file
// the look found, so it stops with 100 and commits nothing. Every other
// data file stays as it was, and no file of the run is left.
TEST(ConversionRun, AFileChangedSinceThePlanStopsTheRunBeforeAnyCommit) {
  const Directory original = beta1DataSet();
  const struct {
    const char* what;
    void (*change)(const std::filesystem::path& file);
  } cases[] = {
      {"written to",
       [](const std::filesystem::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }},
      {"replaced by a copy",
       [](const std::filesystem::path& file) {
         std::filesystem::copy_file(file, file.string() + ".new");
         std::filesystem::rename(file.string() + ".new", file);
       }},
      {"touched",
       [](const std::filesystem::path& file) {
         std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.materialize(original);
    TestPlatform platform;
    const std::filesystem::path file = dir / "ZAVCOMP.DAT";
    // The plan only reads; the run's own open for writing is the file's turn.
    platform.inject(Fault{Op::kOpen, 1, kOk, "ZAVCOMP.DAT", [&] { c.change(file); }});
    const RunOutcome hit = runInProcess(dir, platform);
    ASSERT_TRUE(platform.hitAt());
    EXPECT_EQ(hit.status, 100) << hit.console;
    EXPECT_NE(lastLine(hit.console).find("Runtime error 100"), std::string::npos) << hit.console;
    Directory expected = original;
    expected.at("ZAVCOMP.DAT").bytes = hit.files.at("ZAVCOMP.DAT").bytes;  // as the other program left it
    EXPECT_EQ(withoutModes(hit.files), withoutModes(expected));
  }
}

// The same for --restore: a kept original another program replaces after
// the restore's look under its locks stops it with 100, and no original
// is put back, so the directory stays all converted.
TEST(ConversionRun, AKeptOriginalChangedSinceThePlanStopsTheRestoreBeforeAnyCommit) {
  ScratchDir dir;
  dir.materialize(beta1DataSet());
  TestPlatform backingUp;
  ASSERT_EQ(runInProcess(dir, backingUp, test::RunKind::kBackup).status, 0);
  const Directory kept = dir.snapshot();
  TestPlatform restoring;
  const std::filesystem::path original = dir / "ZAVCOMP.B1";
  // Each of the two plans (before the locks and under them) looks at it
  // twice; the restore's own look is the fifth.
  restoring.inject(Fault{Op::kStateOf, 5, kOk, "ZAVCOMP.B1", [&] {
                           std::filesystem::copy_file(original, original.string() + ".new");
                           std::filesystem::rename(original.string() + ".new", original);
                         }});
  const RunOutcome hit = runInProcess(dir, restoring, test::RunKind::kRestore);
  ASSERT_TRUE(restoring.hitAt());
  EXPECT_EQ(hit.status, 100) << hit.console;
  EXPECT_NE(lastLine(hit.console).find("Runtime error 100"), std::string::npos) << hit.console;
  EXPECT_EQ(withoutModes(hit.files), withoutModes(kept));
}

TEST(ConversionRun, FailedConsoleStopsBeforeAnyFileIsTouched) {
  const Directory original = beta1DataSet();
  const RunOutcome hit = runOn(original, Fault{Op::kConsole, 1, kShortWrite});
  EXPECT_EQ(hit.status, 101);
  EXPECT_EQ(withoutModes(hit.files), withoutModes(original));
}

// The check tells the error a run would stop with when it meets one, and
// exits with it; the files stay as they are.
TEST(ConversionRunCheck, ADeviceErrorIsTheStatusARunWouldStopWith) {
  const Directory original = beta1DataSet();
  ScratchDir dir;
  dir.materialize(original);
  TestPlatform platform;
  platform.inject(Fault{Op::kOpenForReading, 2 /* ZAVAREAS.DAT */, kReadFault});
  int status = 0;
  {
    const test::WorkingDirectory inside(dir.path());
    status = CheckRun(platform).run();
  }
  EXPECT_EQ(status, 161);
  const test::Bytes expected =
      test::consoleLines({"■ ZAVBBS.DAT: 1110 bytes, would convert its one record", "■ ZAVAREAS.DAT: can't be opened",
                          "■ ZAVCOMP.DAT: 900 bytes, would convert its one record",
                          "■ ZAVPASS.DAT: 916 bytes, would convert 4 records",
                          "Nothing was changed. A run now would stop with Runtime error 161."},
                         test::Marker::kCodePage437, platform.lineEnd());
  EXPECT_EQ(platform.console(), std::string(expected.begin(), expected.end())) << "the host's line ends";
  EXPECT_EQ(withoutModes(dir.snapshot()), withoutModes(original));
}

}  // namespace
}  // namespace b1tob2
