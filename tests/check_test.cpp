// The built tool's --check: what it says a run would do with each data
// file and with a lock file in their directory. Every case compares the
// whole directory (content and permission bits) before and after, so a
// file the check touched fails it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/command_line_runs.h"
#include "support/file_descriptor.h"
#include "support/reference_model.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

// A socket of this process's under the name `path`; it stays after the
// socket is closed.
void bindSocket(const std::filesystem::path& path) {
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(server);
}

// The bytes a converted ZAVPASS.DAT of `records` records holds.
Bytes convertedPasses(std::size_t records) {
  const Directory input = {{"ZAVPASS.DAT", file(sample::Generator(3).passFile(records))}};
  return predictRun(input, Marker::kCodePage437).files.at("ZAVPASS.DAT").bytes;
}

TEST(Check, SaysWhatARunWouldDoWithEachFileAndChangesNothing) {
  const std::string summaryNone = "Nothing was changed. A run now would convert 0 files.";
  const struct {
    const char* what;
    std::function<void(const ScratchDir&)> prepare;
    std::vector<std::string> lines;       // after the marker and a space, then the summary
    const char* beyondWindows = nullptr;  // why a Windows build can't show it, if it can't
    const char* beyondDos = nullptr;      // why the DOS build under DOSBox can't, if it can't
  } cases[] = {
      {"an empty directory",
       [](const ScratchDir&) {},
       {"ZAVBBS.DAT: not found", "ZAVAREAS.DAT: not found", "ZAVCOMP.DAT: not found", "ZAVPASS.DAT: not found",
        summaryNone}},
      {"Beta 1 data with parts to drop, a read-only and a converted file",
       [](const ScratchDir& dir) {
         sample::Generator generator(5);
         Bytes bbs = generator.bbsFile();
         bbs.resize(1110 + 90, 0x41);
         Bytes areas = generator.areaFile(12);
         areas.resize(12 * 400 + 50, 0x42);
         dir.write("ZAVBBS.DAT", bbs);
         dir.write("ZAVAREAS.DAT", areas);
         dir.write("ZAVCOMP.DAT", generator.compFile());
         chmod((dir / "ZAVCOMP.DAT").c_str(), 0444);
         dir.write("ZAVPASS.DAT", convertedPasses(7));
       },
       {"ZAVBBS.DAT: 1200 bytes, would convert its one record and drop the 90 bytes after it",
        "ZAVAREAS.DAT: 4850 bytes, would convert 12 records and drop a trailing part of 50 bytes",
        "ZAVCOMP.DAT: 900 bytes, read-only: left as it is", "ZAVPASS.DAT: 840 bytes, already converted: left as it is",
        "Nothing was changed. A run now would convert 2 files."},
       nullptr,
       "DOSBox shows no host permission as the read-only attribute"},
      {"converted one-record files, no whole record, a linked lower-case name",
       [](const ScratchDir& dir) {
         dir.write("ZAVBBS.DAT", Bytes(849, 0));
         dir.write("ZAVCOMP.DAT", Bytes(600, 0));
         dir.write("ZAVAREAS.DAT", Bytes(300, 1));
         dir.write("real.dat", sample::Generator(6).passFile(1));
         symlink("real.dat", (dir / "zavpass.dat").c_str());
       },
       {"ZAVBBS.DAT: 849 bytes, shorter than one record: a run prints \"Already Converted!\" and leaves it as it is",
        "ZAVAREAS.DAT: 300 bytes, no whole record: left as it is",
        "ZAVCOMP.DAT: 600 bytes, shorter than one record: a run prints \"Already Converted!\" and leaves it as it is",
        "zavpass.dat -> real.dat: 229 bytes, would convert 1 record",
        "Nothing was changed. A run now would convert 1 file."},
       "a symbolic link is its target to a Windows build under Wine",
       "DOS has no links"},
      {"a byte too many, and a file of one byte",
       [](const ScratchDir& dir) {
         sample::Generator generator(5);
         Bytes bbs = generator.bbsFile();
         bbs.push_back(0x42);
         Bytes areas = generator.areaFile(1);
         areas.push_back(0x42);
         dir.write("ZAVBBS.DAT", bbs);
         dir.write("ZAVAREAS.DAT", areas);
         dir.write("ZAVPASS.DAT", Bytes(1, 7));
       },
       {"ZAVBBS.DAT: 1111 bytes, would convert its one record and drop the 1 byte after it",
        "ZAVAREAS.DAT: 401 bytes, would convert 1 record and drop a trailing part of 1 byte", "ZAVCOMP.DAT: not found",
        "ZAVPASS.DAT: 1 byte, no whole record: left as it is",
        "Nothing was changed. A run now would convert 2 files."}},
      {"entries that are no regular file",
       [](const ScratchDir& dir) {
         std::filesystem::create_directory(dir / "ZAVAREAS.DAT");
         mkfifo((dir / "ZAVPASS.DAT").c_str(), 0644);
         bindSocket(dir / "ZAVCOMP.DAT");
       },
       {"ZAVBBS.DAT: not found", "ZAVAREAS.DAT: no regular file open to the tool: counts as not found",
        "ZAVCOMP.DAT: no regular file open to the tool: counts as not found",
        "ZAVPASS.DAT: no regular file open to the tool: counts as not found", summaryNone},
       "FIFOs and sockets are POSIX entries",
       "FIFOs and sockets are POSIX entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (beyondTheTool(c.beyondWindows, c.beyondDos) != nullptr) continue;
    ScratchDir dir;
    c.prepare(dir);
    const auto before = entriesOf(dir);
    const ToolRun run = runWith(dir, {"--check"});
    EXPECT_EQ(run.end.exitStatus, 0);
    std::vector<std::string> lines = c.lines;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i] = "■ " + lines[i];
    EXPECT_EQ(text(run.output), text(consoleLines(lines, Marker::kCodePage437, toolLineEnd())));
    EXPECT_EQ(entriesOf(dir), before);
  }
}

// A lock file in a data file's directory is reported as a run would meet
// it; the check neither waits for it nor takes, removes or changes it.
TEST(Check, ReportsTheLockFileOfAFilesDirectory) {
  const std::string started = "2024-05-01T10:00:00Z";
  const std::string stops = "Nothing was changed. A run now would stop with Runtime error 005.";
  const char* pids = "a PID of the Linux side means nothing to a Wine process";
  const struct {
    const char* what;
    std::string lock;
    bool flocked;       // held with flock by this process meanwhile
    std::string areas;  // what the line of ZAVAREAS.DAT says after its size
    std::string summary;
    int status;
    const char* beyondWindows = nullptr;  // why a Windows build under Wine can't show it, if it can't
    const char* beyondDos = nullptr;      // why the DOS build under DOSBox can't, if it can't
  } cases[] = {
      {"a live lock: this process's, held with flock", lockLine(hostName(), getpid(), started), true,
       "held by another run (pid " + std::to_string(getpid()) + "): a run would wait for it",
       "Nothing was changed. A run now would convert 0 files.", 0, "a Windows build's lock is no flock",
       "DOS has no flock"},
      {"a lock of another host", lockLine("elsewhere", 4242, started), false,
       "held by a run on elsewhere since " + started + ": a run would stop", stops, 5},
      {"a lock that can't be read as one", "not a lock\n", false,
       "held by ./B1TOB2.LCK, which can't be read: a run would stop", stops, 5},
      {"a stale lock of this host", lockLine(hostName(), pidNotRunning(), started), false,
       "would convert 2 records; a run first removes ./B1TOB2.LCK, left by a run that is gone",
       "Nothing was changed. A run now would convert 1 file.", 0, pids, "DOS has no process ids"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (beyondTheTool(c.beyondWindows, c.beyondDos) != nullptr) continue;
    ScratchDir dir;
    dir.write("ZAVAREAS.DAT", sample::Generator(8).areaFile(2));
    dir.write(kLockFileName, bytesOf(c.lock));
    FileDescriptor held;
    if (c.flocked) {
      held = FileDescriptor(::open((dir / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(held.valid());
      ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    }
    const auto before = entriesOf(dir);
    const ToolRun run = runWith(dir, {"--check"});
    EXPECT_EQ(run.end.exitStatus, c.status);
    EXPECT_EQ(text(run.output), text(consoleLines({"■ ZAVBBS.DAT: not found", "■ ZAVAREAS.DAT: 800 bytes, " + c.areas,
                                                   "■ ZAVCOMP.DAT: not found", "■ ZAVPASS.DAT: not found", c.summary},
                                                  Marker::kCodePage437, toolLineEnd())));
    EXPECT_EQ(entriesOf(dir), before) << "the lock file was changed, removed or another file made";
    if (c.flocked) {
      const FileDescriptor other(::open((dir / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), -1) << "the lock is still this process's";
    }
  }
}

}  // namespace
}  // namespace b1tob2::test
