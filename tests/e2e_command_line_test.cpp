// The built tool given its data directory on the command line: it works
// there as a run started there does, leaves the working directory's own
// files alone, refuses a directory it can't use before it touches
// anything, and reads the slash options where the host takes them (a
// Windows build under Wine, the DOS build under DOSBox).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/directory_tree.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

namespace fs = std::filesystem;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A Beta 1 data set of its own in `path` (the seed tells them apart).
void writeDataSet(const fs::path& path, std::uint32_t seed) {
  std::string error;
  ASSERT_TRUE(sample::writeDataSet(path.string(), 5, 7, seed, error)) << error;
}

// A run of the tool in `directory` with `arguments`, standard error
// captured; `settings` go into its environment (see environmentWith).
ToolRun runIn(const fs::path& directory, std::vector<std::string> arguments,
              std::vector<std::string> settings = {"LC_ALL=C"}, std::optional<RunOptions::User> user = std::nullopt) {
  RunOptions options;
  options.directory = directory;
  options.environment = environmentWith(settings);
  options.arguments = std::move(arguments);
  options.captureStderr = true;
  options.timeout = std::chrono::seconds(120);
  const ScratchDir copies;
  if (user) {
    EXPECT_OK(test::runAsUser(options, *user, copies.path()));
  }
  ToolRun run;
  EXPECT_OK(runTool(options, run));
  return run;
}

// Every directory argument below names the directory SUB of the working
// directory (its absolute path where `absolute`); the working directory
// holds a data set of its own, which must stay as it is.
TEST(DirectoryArgument, TheRunAndTheCheckWorkThereAsIfStartedThere) {
  const struct {
    const char* what;
    std::string sub;
    std::vector<std::string> arguments;  // "SUB" stands for the directory
    std::vector<std::string> startedThere;
    bool absolute = false;
    const char* beyondWindows = nullptr;  // why a Windows build can't show it, if it can't
    const char* beyondDos = nullptr;      // why the DOS build can't, if it can't
    bool utf8 = false;                    // in a UTF-8 locale: the name is not ASCII
  } cases[] = {
      {"a conversion", "DATA", {"SUB"}, {}},
      {"the check", "DATA", {"--check", "SUB"}, {"--check"}},
      {"an option after the directory", "DATA", {"SUB", "--check"}, {"--check"}},
      {"a name like an option, after --", "-odd-name", {"--", "SUB"}, {}, false, nullptr, "no 8.3 name"},
      {"--check, then a name like an option after --", "-odd", {"--check", "--", "SUB"}, {"--check"}},
      {"an absolute path, which begins with '/'",
       "DATA",
       {"SUB"},
       {},
       true,
       "/ begins an option on Windows",
       "/ begins an option on DOS"},
      {"a name beyond the ANSI code page", "Ω-data", {"SUB"}, {}, false, nullptr, "no such DOS name", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (beyondTheTool(c.beyondWindows, c.beyondDos) != nullptr) continue;
    const std::vector<std::string> settings = {c.utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};
    ScratchDir there;
    writeDataSet(there.path(), 3);
    const ToolRun reference = runIn(there.path(), c.startedThere, settings);

    ScratchDir outer;
    writeDataSet(outer.path(), 4);
    Directory own;
    ASSERT_OK(snapshot(outer.path(), own));
    const fs::path sub = outer / c.sub;
    fs::create_directory(sub);
    writeDataSet(sub, 3);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "SUB") argument = c.absolute ? sub.string() : c.sub;
    }
    const ToolRun run = runIn(outer.path(), arguments, settings);

    EXPECT_EQ(run.end.exitStatus, reference.end.exitStatus);
    EXPECT_EQ(printable(run.output), printable(reference.output));
    EXPECT_EQ(text(run.errors), text(reference.errors));
    Directory subAfter;
    ASSERT_OK(snapshot(sub, subAfter));
    EXPECT_EQ(withoutModes(subAfter), withoutModes(there.snapshot())) << "the same files as a run there";
    Directory after = outer.snapshot();
    for (auto entry = after.begin(); entry != after.end();) {
      entry = entry->first == c.sub || entry->first.starts_with(c.sub + "/") ? after.erase(entry) : ++entry;
    }
    EXPECT_EQ(after, own) << "the working directory's own files were touched";
  }
}

// Expects the directory `name` of a data directory to be refused, by a run
// and by a check (as `user` when set): a note on standard error that says
// why as the host does (`hostError`, the errno of a POSIX build), exit
// status 1, nothing printed, nothing changed or created.
void expectRefused(const std::string& name, int hostError, std::optional<RunOptions::User> user = std::nullopt) {
  ScratchDir dir;
  writeDataSet(dir.path(), 5);
  fs::create_directory(dir / "CLOSED");
  fs::permissions(dir / "CLOSED", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);  // another user may work in it and create files
  const Directory before = dir.snapshot();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{name}, std::vector<std::string>{"--check", name}}) {
    SCOPED_TRACE(arguments.front());
    const ToolRun run = runIn(dir.path(), arguments, {"LC_ALL=C"}, user);
    EXPECT_EQ(run.end.exitStatus, 1);
    EXPECT_EQ(printable(run.output), "") << "no title, no line of the check";
    const std::string note = "b1tob2: can't use " + name + ": ";
    if (toolIsWindowsBuild()) {
      EXPECT_TRUE(text(run.errors).starts_with(note)) << text(run.errors);
      EXPECT_TRUE(text(run.errors).ends_with("\r\n")) << text(run.errors);
      EXPECT_GT(run.errors.size(), note.size() + 2) << "the host's words";
    } else if (!toolIsDosBuild()) {  // DOSBox shows no standard error
      EXPECT_EQ(text(run.errors), note + std::strerror(hostError) + "\n");
    }
    EXPECT_EQ(dir.snapshot(), before);
  }
}

TEST(DirectoryArgument, AMissingOneOrAFileIsRefusedBeforeAnythingIsTouched) {
  {
    SCOPED_TRACE("a missing directory");
    expectRefused("MISSING", ENOENT);
  }
  {
    SCOPED_TRACE("a file");
    expectRefused("ZAVBBS.DAT", ENOTDIR);
  }
}

TEST(DirectoryArgument, OneClosedToTheUserIsRefusedBeforeAnythingIsTouched) {
  if (toolIsWindowsBuild() || toolIsDosBuild()) GTEST_SKIP() << "the tool under test sees no POSIX permissions";
  if (geteuid() != 0) GTEST_SKIP() << "only root may run the tool as another user (root itself enters any directory)";
  const std::optional<RunOptions::User> nobody = test::nobodyUser();
  if (!nobody) GTEST_SKIP() << "no user nobody";
  expectRefused("CLOSED", EACCES, *nobody);
}

// On DOS and Windows an argument that begins with '/' is an option, in any
// letter case; on POSIX it is a path (see above), and only "/?" is help.
TEST(SlashOptions, AreOptionsInAnyLetterCaseOnDosAndWindows) {
  if (!toolIsWindowsBuild() && !toolIsDosBuild()) GTEST_SKIP() << "on POSIX '/' begins a path";
  ScratchDir dir;
  writeDataSet(dir.path(), 6);
  const Directory before = dir.snapshot();
  const ToolRun check = runIn(dir.path(), {"--check"});
  const ToolRun help = runIn(dir.path(), {"--help"});
  const ToolRun version = runIn(dir.path(), {"--version"});
  ASSERT_TRUE(text(check.output).starts_with("\xFE ZAVBBS.DAT: 1110 bytes")) << printable(check.output);
  const struct {
    std::string option;
    const ToolRun* sameAs;  // none: refused
  } cases[] = {
      {"/CHECK", &check}, {"/check", &check},     {"/?", &help},   {"/HELP", &help},
      {"/h", &help},      {"/VERSION", &version}, {"/X", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const ToolRun run = runIn(dir.path(), {c.option});
    if (c.sameAs != nullptr) {
      EXPECT_EQ(run.end.exitStatus, c.sameAs->end.exitStatus);
      EXPECT_EQ(printable(run.output), printable(c.sameAs->output));
    } else {
      EXPECT_EQ(run.end.exitStatus, 1);
      EXPECT_EQ(printable(run.output), "") << "a refusal goes to standard error";
      if (!toolIsDosBuild()) {
        EXPECT_TRUE(text(run.errors).starts_with("b1tob2: no such option: /X\r\nUsage: ")) << text(run.errors);
      }
    }
    EXPECT_EQ(dir.snapshot(), before);
  }
}

// DOS keeps one current drive and directory for the whole machine: after
// the tool has worked in another, the ones before are current again.
TEST(DirectoryArgument, LeavesTheDosDriveAndDirectoryAsTheyWere) {
  if (!toolIsDosBuild()) GTEST_SKIP() << "only DOS keeps the current directory for the machine";
  ScratchDir dir;
  fs::create_directory(dir / "DATA");
  writeDataSet(dir / "DATA", 7);
  ScratchDir report;
  const fs::path after = report / "after";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"a run in a directory of the drive", {"DATA"}, 0},
      {"a check on another drive (the launcher's D:)", {"--check", "D:\\"}, 0},
      {"a run in a missing directory", {"MISSING"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = runIn(dir.path(), c.arguments, {"LC_ALL=C", "DOSBOX_RUN_DIRECTORY=" + after.string()});
    EXPECT_EQ(run.end.exitStatus, c.status) << printable(run.output);
    Bytes current;
    ASSERT_OK(readFile(after, current));
    EXPECT_EQ(text(current), "C:\\");
  }
}

}  // namespace
}  // namespace b1tob2::test
