// Whole runs in this process over a scratch directory, with any single host
// operation failing: every data file ends up either as it was or completely
// converted, a failed run says so in its last line and exit status, and a
// second run completes the conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>

#include "support/in_process_run.h"
#include "support/reference_model.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::Directory;
using test::Fault;
using test::kDataFileNames;
using test::Op;
using test::RunOutcome;
using test::ScratchDir;
using test::TestPlatform;
using test::runInProcess;

// Beta 1 files of varied content: random bytes, so every field kind and
// every text length (also above capacity) occurs.
Directory beta1DataSet() {
  std::mt19937 random(20261222);
  const auto randomFile = [&](std::size_t count) {
    Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return test::file(out);
  };
  return {{"ZAVBBS.DAT", randomFile(1110)},
          {"ZAVAREAS.DAT", randomFile(3 * 400 + 17)},
          {"ZAVCOMP.DAT", randomFile(900)},
          {"ZAVPASS.DAT", randomFile(4 * 229)}};
}

// The content of each file of `files`, by name: what a test compares
// between files on the disk and files it asked for, since the host may
// show other permission bits (Windows knows only read-only).
std::map<std::string, Bytes> contents(const Directory& files) {
  std::map<std::string, Bytes> out;
  for (const auto& [name, entry] : files) out[name] = entry.bytes;
  return out;
}

RunOutcome runOn(const Directory& files, std::optional<Fault> fault = std::nullopt,
                 ScratchDir* keep = nullptr) {
  ScratchDir own;
  ScratchDir& dir = keep ? *keep : own;
  dir.materialize(files);
  TestPlatform platform;
  if (fault) platform.inject(*fault);
  return runInProcess(dir, platform);
}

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
  EXPECT_EQ(contents(first.files), contents(predicted.files));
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

// Start states for the sweep: plain Beta 1 data; Beta 1 data with trailing
// fragments, a stale temporary file and a too-short one-record file; Beta 1
// data whose many-record files span several I/O blocks, read and written;
// and a directory that is already converted.
std::vector<std::pair<std::string, Directory>> sweepStartStates() {
  Directory ragged = beta1DataSet();
  ragged["ZAVAREAS.DAT"].bytes.resize(2 * 400 + 399);
  ragged["ZAVPASS.DAT"].bytes.resize(3 * 229 + 1);
  ragged["ZAVNODE.$$$"] = test::file(Bytes(500, 0x55));
  ragged["ZAVCOMP.DAT"].bytes.resize(899);
  Directory large = beta1DataSet();
  std::mt19937 random(7);
  const std::pair<const char*, std::size_t> sizes[] = {{"ZAVAREAS.DAT", 400 * 3300},
                                                       {"ZAVPASS.DAT", 229 * 5000}};
  for (const auto& [name, size] : sizes) {
    Bytes& bytes = large[name].bytes;
    bytes.resize(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  }
  Directory converted = runOn(beta1DataSet()).files;
  return {{"Beta 1 data", beta1DataSet()},
          {"ragged Beta 1 data", ragged},
          {"Beta 1 data of several blocks", large},
          {"converted data", converted}};
}

// Fails each operation of an undisturbed run in turn, in each way a host
// can fail it, and checks what is left: every data file is its original or
// its converted content, a stopped run says so in its last line and exit
// status, and a second run completes the conversion without leftovers.
TEST(ConversionRun, NoSingleFailureLosesOrHalfWritesAFile) {
  const IoError failures[] = {kReadFault, kWriteFault, kShortWrite, kOk /* moves no byte */};
  std::size_t scenarios = 0;
  std::size_t stopped = 0;
  for (const auto& [state, original] : sweepStartStates()) {
    ScratchDir reference;
    TestPlatform counting;
    reference.materialize(original);
    const RunOutcome undisturbed = runInProcess(reference, counting);
    ASSERT_EQ(undisturbed.status, 0);
    const std::size_t operations = counting.operations();
    ASSERT_GT(operations, 20u);

    for (std::size_t k = 1; k <= operations; ++k) {
      for (const IoError failure : failures) {
        SCOPED_TRACE(state + ": operation " + std::to_string(k) + " failing with " +
                     std::to_string(failure));
        ++scenarios;
        ScratchDir dir;
        const RunOutcome hit = runOn(original, Fault{std::nullopt, k, failure}, &dir);
        for (const char* name : kDataFileNames) {
          const Bytes& now = hit.files.at(name).bytes;
          EXPECT_TRUE(now == original.at(name).bytes || now == undisturbed.files.at(name).bytes)
              << name << " is neither its original nor its converted content";
        }
        if (hit.status == 0) {
          EXPECT_EQ(hit.files, undisturbed.files);
          EXPECT_EQ(hit.console, undisturbed.console);
        } else {
          ++stopped;
          char expected[32];
          std::snprintf(expected, sizeof expected, "Runtime error %03d at ", hit.status);
          const std::string last = lastLine(hit.console);
          EXPECT_TRUE(std::regex_match(last, std::regex(std::string(expected) +
                                                        "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
              << "last line: " << last;
        }
        TestPlatform again;
        const RunOutcome second = runInProcess(dir, again);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(second.files, undisturbed.files) << "a second run completes the conversion";
      }
    }
  }
  EXPECT_GT(stopped, scenarios / 4) << "most injected failures must stop the run";
  if (!HasFailure()) {
    std::printf("[summary] fault sweep: %zu scenarios, %zu stopped the run, no file lost\n",
                scenarios, stopped);
  }
}

TEST(ConversionRun, DeviceReadErrorsStopTheRunInsteadOfPassingForConverted) {
  const Directory original = beta1DataSet();
  const struct {
    const char* what;
    std::size_t nthRead;
    const char* site;
    const char* untouchedFrom;  // this data file and those after it
  } cases[] = {
      {"the one record of ZAVBBS.DAT", 1, " at 0002:", "ZAVBBS.DAT"},
      // After ZAVBBS.DAT and the read of all ZAVAREAS.DAT: the read that
      // looks past its last whole record, for its trailing part.
      {"the read past the records of ZAVAREAS.DAT", 1 + 2, " at 0003:", "ZAVAREAS.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutcome hit = runOn(original, Fault{Op::kRead, c.nthRead, kReadFault});
    EXPECT_EQ(hit.status, 161);
    EXPECT_NE(lastLine(hit.console).find(std::string("Runtime error 161") + c.site), std::string::npos)
        << hit.console;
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
  const struct {
    IoError openError;
    int status;
  } cases[] = {{kFileNotFound, 0}, {kAccessDenied, 0}, {kTooManyOpenFiles, 4}, {kReadFault, 161}};
  for (const auto& c : cases) {
    SCOPED_TRACE("open fails with " + std::to_string(c.openError));
    const RunOutcome hit = runOn(original, Fault{Op::kOpen, 3 /* ZAVCOMP.DAT */, c.openError});
    EXPECT_EQ(hit.status, c.status) << hit.console;
    EXPECT_EQ(hit.files.at("ZAVCOMP.DAT").bytes, original.at("ZAVCOMP.DAT").bytes);
    EXPECT_EQ(hit.console.find("\xFE File not Found") != std::string::npos, c.status == 0)
        << hit.console;
  }
}

TEST(ConversionRun, FailedConsoleStopsBeforeAnyFileIsTouched) {
  const Directory original = beta1DataSet();
  const RunOutcome hit = runOn(original, Fault{Op::kConsole, 1, kShortWrite});
  EXPECT_EQ(hit.status, 101);
  EXPECT_EQ(contents(hit.files), contents(original));
}

}  // namespace
}  // namespace b1tob2
