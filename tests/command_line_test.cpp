// The built tool's command line: the options that print and touch nothing,
// a refused option, and the check that tells what a run would do. Every
// case compares the whole directory (content and permission bits) before
// and after, so a file touched by mistake fails it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/file_descriptor.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

// Every entry of `dir` with its type and permission bits, and the content
// of each regular file, for before/after checks. A FIFO or socket is never
// opened here.
std::map<std::string, std::pair<Bytes, unsigned>> entriesOf(const ScratchDir& dir) {
  std::map<std::string, std::pair<Bytes, unsigned>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    struct stat info {};
    EXPECT_EQ(lstat(entry.path().c_str(), &info), 0) << name;
    entries[name] = {S_ISREG(info.st_mode) ? dir.read(name) : Bytes{}, info.st_mode};
  }
  return entries;
}

ToolRun runWith(const ScratchDir& dir, std::vector<std::string> arguments) {
  RunOptions options;
  options.directory = dir.path();
  options.environment = environmentWith({"LC_ALL=C"});
  options.arguments = std::move(arguments);
  options.timeout = std::chrono::seconds(60);  // none of these runs waits
  options.captureStderr = true;
  ToolRun run;
  EXPECT_OK(runTool(options, run));
  return run;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void writeBeta1DataSet(const ScratchDir& dir) {
  std::string error;
  ASSERT_TRUE(sample::writeDataSet(dir.path().string(), 12, 40, 9, error)) << error;
}

// Whether every line of `shown` ends with `end` (LF or CR LF), the last
// one included.
testing::AssertionResult linesEndWith(const std::string& shown, const std::string& end) {
  if (!shown.ends_with(end)) return testing::AssertionFailure() << "no line end at the end";
  for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 1)) {
    if ((at > 0 && shown[at - 1] == '\r') != (end == "\r\n")) {
      return testing::AssertionFailure() << "a line that ends otherwise, before byte " << at;
    }
  }
  return testing::AssertionSuccess();
}

// Help and the version on standard output, a refusal and its usage text on
// standard error (which a DOS build under DOSBox can't show: there only its
// absence from standard output is seen), every line ending the host's way.
TEST(Options, HelpAndVersionPrintAndARefusedOptionStopsWithoutTouchingAFile) {
  const std::string end = toolLineEnd();
  const std::string usage = "Usage: b1tob2 [--backup | --restore | --check] [DIRECTORY]" + end;
  const std::string version = "b1tob2 " B1TOB2_VERSION + end;
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"--help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"/?"}, 0, usage},
      {{"--version"}, 0, version},
      {{"--check", "--help"}, 0, usage},
      {{"--version", "BBS"}, 0, version},
      {{"--chek"}, 1, "b1tob2: no such option: --chek" + end},
      {{"-x"}, 1, "b1tob2: no such option: -x" + end},
      {{"--help", "--force"}, 1, "b1tob2: no such option: --force" + end},
      {{"BBS", "-"}, 1, "b1tob2: no such option: -" + end},
      {{"BBS", "DATA"}, 1, "b1tob2: more than one directory: DATA" + end},
      {{"-x", "BBS", "DATA"}, 1, "b1tob2: no such option: -x" + end},
      {{"--backup", "--restore"}, 1, "b1tob2: only one of --backup, --restore and --check at a time: --restore" + end},
      {{"--restore", "--help", "--check"}, 1,
       "b1tob2: only one of --backup, --restore and --check at a time: --check" + end},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE(line);
    ScratchDir dir;
    writeBeta1DataSet(dir);
    const auto before = entriesOf(dir);
    const ToolRun run = runWith(dir, c.arguments);
    EXPECT_EQ(run.end.exitStatus, c.status);
    const std::string output = text(run.output);
    const std::string errors = text(run.errors);
    if (c.status == 0) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(output.substr(0, c.firstLine.size()), c.firstLine);
      if (c.firstLine == usage) {
        EXPECT_TRUE(output.ends_with("/usr/share/doc/b1tob2/README.md." + end)) << "the whole usage text";
      }
      EXPECT_TRUE(linesEndWith(output, end));
    } else {
      EXPECT_EQ(output, "") << "a refusal goes to standard error";
      if (!toolIsDosBuild()) {
        EXPECT_EQ(errors.substr(0, c.firstLine.size()), c.firstLine);
        EXPECT_EQ(errors.find(usage), c.firstLine.size()) << "the usage text follows";
        EXPECT_TRUE(linesEndWith(errors, end));
      }
    }
    EXPECT_EQ(entriesOf(dir), before);
  }
}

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
    std::vector<std::string> lines;  // after the marker and a space, then the summary
    const char* beyondWindows = nullptr;  // why a Windows build can't show it, if it can't
    const char* beyondDos = nullptr;      // why the DOS build under DOSBox can't, if it can't
  } cases[] = {
      {"an empty directory", [](const ScratchDir&) {},
       {"ZAVBBS.DAT: not found", "ZAVAREAS.DAT: not found", "ZAVCOMP.DAT: not found",
        "ZAVPASS.DAT: not found", summaryNone}},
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
        "ZAVCOMP.DAT: 900 bytes, read-only: left as it is",
        "ZAVPASS.DAT: 840 bytes, already converted: left as it is",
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
        "ZAVAREAS.DAT: 401 bytes, would convert 1 record and drop a trailing part of 1 byte",
        "ZAVCOMP.DAT: not found",
        "ZAVPASS.DAT: 1 byte, no whole record: left as it is",
        "Nothing was changed. A run now would convert 2 files."}},
      {"entries that are no regular file",
       [](const ScratchDir& dir) {
         std::filesystem::create_directory(dir / "ZAVAREAS.DAT");
         mkfifo((dir / "ZAVPASS.DAT").c_str(), 0644);
         bindSocket(dir / "ZAVCOMP.DAT");
       },
       {"ZAVBBS.DAT: not found",
        "ZAVAREAS.DAT: no regular file open to the tool: counts as not found",
        "ZAVCOMP.DAT: no regular file open to the tool: counts as not found",
        "ZAVPASS.DAT: no regular file open to the tool: counts as not found", summaryNone},
       "FIFOs and sockets are POSIX entries",
       "FIFOs and sockets are POSIX entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (toolIsWindowsBuild() && c.beyondWindows != nullptr) continue;
    if (toolIsDosBuild() && c.beyondDos != nullptr) continue;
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
    bool flocked;             // held with flock by this process meanwhile
    std::string areas;        // what the line of ZAVAREAS.DAT says after its size
    std::string summary;
    int status;
    const char* beyondWindows = nullptr;  // why a Windows build under Wine can't show it, if it can't
    const char* beyondDos = nullptr;      // why the DOS build under DOSBox can't, if it can't
  } cases[] = {
      {"a live lock: this process's, held with flock", lockLine(hostName(), getpid(), started), true,
       "held by another run (pid " + std::to_string(getpid()) + "): a run would wait for it",
       "Nothing was changed. A run now would convert 0 files.",
       0, "a Windows build's lock is no flock", "DOS has no flock"},
      {"a lock of another host", lockLine("elsewhere", 4242, started), false,
       "held by a run on elsewhere since " + started + ": a run would stop", stops, 5},
      {"a lock that can't be read as one", "not a lock\n", false,
       "held by ./B1TOB2.LCK, which can't be read: a run would stop", stops, 5},
      {"a stale lock of this host", lockLine(hostName(), pidNotRunning(), started), false,
       "would convert 2 records; a run first removes ./B1TOB2.LCK, left by a run that is gone",
       "Nothing was changed. A run now would convert 1 file.", 0, pids,
       "DOS has no process ids"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (toolIsWindowsBuild() && c.beyondWindows != nullptr) continue;
    if (toolIsDosBuild() && c.beyondDos != nullptr) continue;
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
    EXPECT_EQ(text(run.output),
              text(consoleLines({"■ ZAVBBS.DAT: not found", "■ ZAVAREAS.DAT: 800 bytes, " + c.areas,
                                 "■ ZAVCOMP.DAT: not found", "■ ZAVPASS.DAT: not found", c.summary},
                                Marker::kCodePage437, toolLineEnd())));
    EXPECT_EQ(entriesOf(dir), before) << "the lock file was changed, removed or another file made";
    if (c.flocked) {
      const FileDescriptor other(::open((dir / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), -1) << "the lock is still this process's";
    }
  }
}

// Where no rename replaces a file (DOS), a data file is replaced by way of
// its backup name; a stop between the steps leaves one of two states, which
// every build's next run puts right: the backup alone (renamed back and
// converted) or the backup beside the converted file (deleted).
TEST(Recovery, ARunPutsRightWhatAStopBetweenTheBackupStepsLeft) {
  ScratchDir original;
  writeBeta1DataSet(original);
  ScratchDir converted;
  writeBeta1DataSet(converted);
  const ToolRun conversion = runWith(converted, {});
  ASSERT_EQ(conversion.end.exitStatus, 0);
  ScratchDir again;
  for (const auto& [name, entry] : converted.snapshot()) again.write(name, entry.bytes);
  const ToolRun secondRun = runWith(again, {});

  for (std::size_t file = 0; file < kDataFileNames.size(); ++file) {
    const struct {
      const char* data;
      const char* backup;
      const char* temporary;
    } f = {kDataFileNames[file], kBackupFileNames[file], kTemporaryFileNames[file]};
    for (const bool betweenTheRenames : {true, false}) {
      SCOPED_TRACE(std::string(f.data) + (betweenTheRenames ? ": stopped between the renames"
                                                             : ": stopped before the backup went"));
      ScratchDir dir;
      for (const auto& [name, entry] : (betweenTheRenames ? original : converted).snapshot()) {
        if (name != f.data) dir.write(name, entry.bytes);
      }
      dir.write(f.backup, original.read(f.data));
      if (betweenTheRenames) {
        dir.write(f.temporary, converted.read(f.data));
      } else {
        dir.write(f.data, converted.read(f.data));
      }
      const ToolRun run = runWith(dir, {});
      EXPECT_EQ(run.end.exitStatus, 0);
      EXPECT_EQ(text(run.output), text(betweenTheRenames ? conversion.output : secondRun.output));
      EXPECT_EQ(dir.snapshot(), converted.snapshot()) << "converted, with no backup or temporary left";
    }
  }
}

}  // namespace
}  // namespace b1tob2::test
