// The built tool on a FAT file system mounted through FUSE (fusefat), as a
// system operator mounts a DOS disk image on Linux. That file system keeps no
// owner and no permission bits and answers their changes with ENOSYS; the
// run must still convert every file exactly as it does on a native file
// system. Needs root, /dev/fuse, mkfs.fat (dosfstools) and fusefat; skipped
// with the reason otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/directory_tree.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"
#include "support/share_servers.h"

extern char** environ;

namespace b1tob2 {
namespace {

using test::Bytes;
using test::Directory;
using test::file;
using test::RunOptions;
using test::ScratchDir;
using test::ToolRun;

constexpr long kFuseMagic = 0x65735546;  // statfs f_type of every FUSE mount

// Runs `program` with `arguments`, its output discarded; its exit status,
// or -1 when it can't be started or a signal ended it.
int runQuietly(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Why a FAT image can't be mounted through FUSE here, or empty when it can.
std::string whyNoFuseFat() {
  if (geteuid() != 0) return "mounting a FAT image through FUSE needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (test::findProgram("mkfs.fat").empty()) return "no mkfs.fat (Debian: dosfstools)";
  if (test::findProgram("fusefat").empty()) return "no fusefat (Debian: fusefat)";
  return {};
}

// A fresh FAT image in `dir`, mounted read-write through fusefat at
// dir/mnt for as long as the object lives.
class FuseFatMount {
 public:
  explicit FuseFatMount(const ScratchDir& dir) : image_(dir / "fat.img"), where_(dir / "mnt") {}
  ~FuseFatMount() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  FuseFatMount(const FuseFatMount&) = delete;
  FuseFatMount& operator=(const FuseFatMount&) = delete;

  // Makes and mounts the image; why it failed, or empty.
  std::string mount() {
    std::filesystem::create_directory(where_);
    std::ofstream(image_).close();
    std::filesystem::resize_file(image_, 32u << 20);
    if (runQuietly(test::findProgram("mkfs.fat"), {image_.string()}) != 0) return "mkfs.fat failed";
    // fusefat returns once the file system is mounted; rw+ allows writing.
    if (runQuietly(test::findProgram("fusefat"), {image_.string(), where_.string(), "-o", "rw+"}) != 0) {
      return "fusefat can't mount here";
    }
    struct statfs info {};
    if (statfs(where_.c_str(), &info) != 0 || info.f_type != kFuseMagic) return "nothing mounted";
    mounted_ = true;
    return {};
  }

  const std::filesystem::path& path() const { return where_; }

 private:
  std::filesystem::path image_;
  std::filesystem::path where_;
  bool mounted_ = false;
};

void writeFiles(const std::filesystem::path& dir, const Directory& files) {
  for (const auto& [name, entry] : files) {
    ASSERT_OK(test::writeFile(dir / name, entry.bytes));
  }
}

// Every entry of `dir`, permission bits aside: FAT keeps none of its own.
Directory filesIn(const std::filesystem::path& dir) {
  Directory files;
  EXPECT_OK(test::snapshot(dir, files));
  return test::withoutModes(files);
}

ToolRun runIn(const std::filesystem::path& dir, std::vector<std::string> arguments = {}) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = dir;
  options.environment = test::environmentWith({"LC_ALL=C"});
  ToolRun run;
  EXPECT_OK(test::runTool(options, run));
  return run;
}

Bytes withTail(Bytes bytes, std::size_t count) {
  bytes.resize(bytes.size() + count, 0x5A);
  return bytes;
}

struct FatCase {
  const char* name;
  Directory files;
};

TEST(FuseFat, ConvertsExactlyAsOnANativeFileSystem) {
  if (const std::string why = whyNoFuseFat(); !why.empty()) GTEST_SKIP() << why;
  sample::Generator generator(7);
  const Directory beta1{{"ZAVBBS.DAT", file(generator.bbsFile())},
                        {"ZAVAREAS.DAT", file(generator.areaFile(300))},
                        {"ZAVCOMP.DAT", file(generator.compFile())},
                        {"ZAVPASS.DAT", file(generator.passFile(500))}};
  // A ragged set: trailing parts shorter than a record, one file missing.
  Directory ragged = beta1;
  ragged["ZAVAREAS.DAT"].bytes = withTail(ragged["ZAVAREAS.DAT"].bytes, 123);
  ragged["ZAVPASS.DAT"].bytes = withTail(ragged["ZAVPASS.DAT"].bytes, 7);
  ragged.erase("ZAVCOMP.DAT");
  const FatCase cases[] = {{"a Beta 1 data set", beta1}, {"a ragged data set", ragged}};

  for (const FatCase& fatCase : cases) {
    SCOPED_TRACE(fatCase.name);
    ScratchDir native;
    writeFiles(native.path(), fatCase.files);
    const ToolRun expected = runIn(native.path());
    ASSERT_EQ(expected.end.exitStatus, 0);
    const Directory converted = test::withoutModes(native.snapshot());

    ScratchDir dir;
    FuseFatMount fat(dir);
    if (const std::string why = fat.mount(); !why.empty()) GTEST_SKIP() << why;
    writeFiles(fat.path(), fatCase.files);
    const ToolRun run = runIn(fat.path());
    EXPECT_EQ(run.end.exitStatus, 0) << std::string(run.output.begin(), run.output.end());
    EXPECT_EQ(run.output, expected.output);
    EXPECT_TRUE(filesIn(fat.path()) == converted) << "the converted files differ, or a temporary file is left";

    // A second run there finds every file converted and changes nothing.
    const ToolRun again = runIn(fat.path());
    const ToolRun againNative = runIn(native.path());
    EXPECT_EQ(again.end.exitStatus, 0);
    EXPECT_EQ(again.output, againNative.output);
    EXPECT_TRUE(filesIn(fat.path()) == converted) << "a second run changed the files";
  }
}

// FAT keeps no second names (link(2) gives EPERM): --backup keeps each
// original by renaming it aside instead, byte for byte, and --restore puts
// it back.
TEST(FuseFat, BackupKeepsEachOriginalWithoutLinksAndRestoreBringsItBack) {
  if (const std::string why = whyNoFuseFat(); !why.empty()) GTEST_SKIP() << why;
  sample::Generator generator(11);
  const Directory beta1{{"ZAVBBS.DAT", file(generator.bbsFile())},
                        {"ZAVAREAS.DAT", file(generator.areaFile(40))},
                        {"ZAVCOMP.DAT", file(generator.compFile())},
                        {"ZAVPASS.DAT", file(generator.passFile(60))}};
  ScratchDir native;
  writeFiles(native.path(), beta1);
  const ToolRun expected = runIn(native.path());
  ASSERT_EQ(expected.end.exitStatus, 0);
  Directory backedUp = test::withoutModes(native.snapshot());
  for (const auto& [name, entry] : beta1) {
    backedUp[name.substr(0, name.find('.')) + ".B1"] = test::file(entry.bytes, 0);
  }

  ScratchDir dir;
  FuseFatMount fat(dir);
  if (const std::string why = fat.mount(); !why.empty()) GTEST_SKIP() << why;
  writeFiles(fat.path(), beta1);
  ASSERT_NE(link((fat.path() / "ZAVBBS.DAT").c_str(), (fat.path() / "PROBE").c_str()), 0) << "FAT made a hard link";
  const ToolRun run = runIn(fat.path(), {"--backup"});
  EXPECT_EQ(run.end.exitStatus, 0) << std::string(run.output.begin(), run.output.end());
  EXPECT_EQ(run.output, expected.output) << "the run's lines are a plain run's";
  EXPECT_TRUE(filesIn(fat.path()) == backedUp) << "a converted file or a kept original differs";

  const ToolRun restore = runIn(fat.path(), {"--restore"});
  EXPECT_EQ(restore.end.exitStatus, 0);
  EXPECT_EQ(std::string(restore.output.begin(), restore.output.end()),
            "\xFE Restoring ZAVBBS.DAT\r\n\xFE Restoring ZAVAREAS.DAT\r\n\xFE Restoring ZAVCOMP.DAT\r\n"
            "\xFE Restoring ZAVPASS.DAT\r\n");
  EXPECT_TRUE(filesIn(fat.path()) == test::withoutModes(beta1)) << "the restored files differ from the originals";
}

}  // namespace
}  // namespace b1tob2
