// The built tool interrupted for real: killed at moments spread over a run
// on a large data set, stopped with Ctrl-C, and run on a disk that fills up
// (a file-size limit, and a small file system of its own). Whatever happens, every data file is afterwards its
// original or its completely converted content, and a second run completes
// the conversion without leaving a temporary file.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "sample_data.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/sample_run.h"
#include "support/scratch_dir.h"
#include "support/test_settings.h"

namespace b1tob2 {
namespace {

using test::Bytes;
using test::ChildProcess;
using test::Directory;
using test::kDataFileNames;
using test::ProcessEnd;
using test::RunOptions;
using test::fromEnvironment;
using test::ScratchDir;
using test::ToolRun;
using test::Clock;
using test::isPrefix;
using test::optionsIn;

// `records` area and pass records, and three undisturbed runs on them.
test::SampleRun sampleRun(std::size_t records) { return test::SampleRun(records, records, 5, 3); }

// A run that stopped with a run-time error removed its lock file, even
// where the disk has no room left (a removal needs none).
void expectNoLockFile(const ScratchDir& dir) {
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / test::kLockFileName)))
      << "the stopped run left its lock file";
}

// Sends `signal` after `delay` to a run on the original data. The Windows
// build's delay counts from its first line: until its program runs, Wine
// takes a Ctrl-C as its own and ends with status 0.
ProcessEnd interruptAfter(const test::SampleRun& data, const ScratchDir& dir, int signal, Clock::duration delay,
                          Bytes& output) {
  data.writeOriginal(dir);
  ChildProcess child;
  EXPECT_OK(child.start(optionsIn(dir.path())));
  if (test::toolIsWindowsBuild()) child.readSome();
  std::this_thread::sleep_for(delay);
  EXPECT_OK(child.kill(signal));  // a finished, unreaped child takes it too
  ProcessEnd end;
  EXPECT_OK(child.wait(end));
  output = child.output();
  return end;
}

TEST(Interruption, KillAndCtrlCAtSpreadOutMomentsLoseNothing) {
  const std::size_t records = fromEnvironment("B1TOB2_KILL_RECORDS", 200000);
  const std::size_t kills = fromEnvironment("B1TOB2_KILL_POINTS", 24);
  const std::size_t interrupts = fromEnvironment("B1TOB2_INTERRUPT_POINTS", 8);
  const test::SampleRun data = sampleRun(records);
  ASSERT_FALSE(HasFailure());

  std::size_t killedMidway = 0;
  const struct {
    int signal;
    std::size_t points;
  } plans[] = {{SIGKILL, kills}, {SIGINT, interrupts}};
  for (const auto& plan : plans) {
    for (std::size_t i = 0; i < plan.points; ++i) {
      // Moments spread over the shortest undisturbed run, so that on a
      // machine whose load comes and goes most still land during the run.
      const auto delay = data.runTime * (2 * i + 1) / (2 * plan.points) * 9 / 10;
      SCOPED_TRACE("signal " + std::to_string(plan.signal) + " after " +
                   std::to_string(std::chrono::duration<double>(delay).count()) + " s");
      ScratchDir dir;
      Bytes output;
      const ProcessEnd end = interruptAfter(data, dir, plan.signal, delay, output);
      if (end.exitStatus == 0) {
        EXPECT_TRUE(dir.snapshot() == data.converted);
        EXPECT_EQ(output, data.console);
      } else {
        ++killedMidway;
        if (plan.signal == SIGKILL) {
          EXPECT_EQ(end.signal, SIGKILL);
        } else if (end.signal == SIGINT) {
          // On a busy machine Ctrl-C may come before the tool has started
          // to listen for it, and it has printed nothing then.
          EXPECT_TRUE(output.empty()) << "a run that printed was ended by Ctrl-C without 255";
        } else {
          EXPECT_EQ(end.exitStatus, 255) << "Ctrl-C ends the run with 255";
        }
        EXPECT_TRUE(isPrefix(output, data.console)) << "an interrupted run prints no message";
      }
      data.expectNothingLost(dir);
      data.expectARunCompletes(dir);
    }
  }
  EXPECT_GT(killedMidway, (kills + interrupts) / 2) << "most signals must land during the run";
  if (!HasFailure()) {
    std::printf(
        "[summary] interruptions: %zu SIGKILL and %zu SIGINT points over %zu records "
        "(%zu landed mid-run), no file lost\n",
        kills, interrupts, 2 * records, killedMidway);
  }
}

TEST(Interruption, AFullDiskStopsTheRunWith101AndLosesNothing) {
  if (test::toolIsWindowsBuild()) {
    GTEST_SKIP() << "a POSIX file size limit; Wine reports its EFBIG as a general failure (Win32 31)";
  }
  const test::SampleRun data = sampleRun(3000);
  ASSERT_FALSE(HasFailure());
  const std::size_t bbs = data.converted.at("ZAVBBS.DAT").bytes.size();
  const std::size_t areas = data.converted.at("ZAVAREAS.DAT").bytes.size();
  const std::size_t pass = data.converted.at("ZAVPASS.DAT").bytes.size();
  const std::size_t largest = std::max(areas, pass);
  const std::size_t limits[] = {0, 1, bbs - 1, bbs, bbs + 1, 4096, 65536, areas / 2, pass - 1, areas - 1, largest - 1};
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    ASSERT_LT(limit, largest);
    ScratchDir dir;
    data.writeOriginal(dir);
    RunOptions options = optionsIn(dir.path());
    options.fileSizeLimit = limit;
    options.ignoreFileSizeSignal = true;
    ToolRun run;
    ASSERT_OK(test::runTool(options, run));
    EXPECT_EQ(run.end.exitStatus, 101);
    const std::string output(run.output.begin(), run.output.end());
    EXPECT_NE(output.rfind("Runtime error 101 at "), std::string::npos) << output;
    expectNoLockFile(dir);
    data.expectNothingLost(dir);
    data.expectARunCompletes(dir);
  }
  if (!HasFailure()) {
    std::printf(
        "[summary] full disk: %zu file-size limits, every run stopped with 101, "
        "no file lost\n",
        std::size(limits));
  }
}

// A memory file system of `bytes` mounted over a directory for as long as
// it lives (root only).
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& where) : where_(where) {}
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Mounts it, or gives it the new size when mounted; false when that fails.
  bool resize(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const unsigned long flags = mounted_ ? MS_REMOUNT : 0;
    if (mount("tmpfs", where_.c_str(), "tmpfs", flags, options.c_str()) != 0) return false;
    mounted_ = true;
    return true;
  }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// What `size` bytes of a file take on the small disk: whole pages.
std::size_t pages(std::size_t size) { return (size + 4095) / 4096 * 4096; }

// The most the small disk holds during an undisturbed run, when each
// replaced file gives its pages back once it is replaced (`freed`), or only
// when the run ends. The files are converted in run order, each into a
// temporary file beside it.
std::size_t peakUse(const test::SampleRun& data, bool freed) {
  std::size_t now = 0;
  for (const char* name : kDataFileNames) now += pages(data.original.at(name).bytes.size());
  std::size_t peak = now;
  std::size_t kept = 0;
  for (const char* name : kDataFileNames) {
    const std::size_t before = pages(data.original.at(name).bytes.size());
    now += pages(data.converted.at(name).bytes.size());
    peak = std::max(peak, now + kept);
    now -= before;
    if (!freed) kept += before;
  }
  return peak;
}

TEST(Interruption, ARealFullDiskStopsTheRunWith101AndLosesNothing) {
  const test::SampleRun data = sampleRun(3000);
  ASSERT_FALSE(HasFailure());
  std::size_t originals = 0;
  for (const char* name : kDataFileNames) originals += pages(data.original.at(name).bytes.size());
  const std::size_t enough = peakUse(data, true);
  // With this data the run fits only when a replaced file's pages come back
  // during the run, not at its end.
  ASSERT_LT(enough + 65536, peakUse(data, false));
  const std::size_t tooSmall[] = {originals + 4096, originals + 65536, (originals + enough) / 2, enough - 8192};
  std::size_t stopped = 0;
  for (const std::size_t size : tooSmall) {
    SCOPED_TRACE("a disk of " + std::to_string(size) + " bytes");
    ScratchDir dir;
    SmallDisk disk(dir.path());
    if (!disk.resize(size)) GTEST_SKIP() << "can't mount a file system here (needs root)";
    data.writeOriginal(dir);
    ToolRun run;
    ASSERT_OK(test::runTool(optionsIn(dir.path()), run));
    EXPECT_EQ(run.end.exitStatus, 101);
    const std::string output(run.output.begin(), run.output.end());
    EXPECT_NE(output.rfind("Runtime error 101 at "), std::string::npos) << output;
    expectNoLockFile(dir);
    data.expectNothingLost(dir);
    ASSERT_TRUE(disk.resize(2 * peakUse(data, false)));
    data.expectARunCompletes(dir);
    ++stopped;
  }

  SCOPED_TRACE("a disk that holds the run once replaced files are freed as it goes");
  ScratchDir dir;
  SmallDisk disk(dir.path());
  ASSERT_TRUE(disk.resize(enough + 16384));
  data.writeOriginal(dir);
  ToolRun run;
  ASSERT_OK(test::runTool(optionsIn(dir.path()), run));
  EXPECT_EQ(run.end.exitStatus, 0);
  EXPECT_EQ(run.output, data.console);
  EXPECT_TRUE(dir.snapshot() == data.converted);
  if (!HasFailure()) {
    std::printf(
        "[summary] real full disk: %zu small file systems, every run stopped with 101, "
        "no file lost; one just large enough converted everything\n",
        stopped);
  }
}

}  // namespace
}  // namespace b1tob2
