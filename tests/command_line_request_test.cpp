// The command line as the tool reads it, in this process: options anywhere
// before "--", one directory, the slash options of DOS and Windows, and the
// directory made the working one before anything else of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/command_line.h"
#include "support/in_process_run.h"
#include "support/scratch_dir.h"
#include "support/test_platform.h"

namespace b1tob2 {
namespace {

using test::Op;

TEST(CommandLine, ReadsOptionsAndOneDirectoryInBothSyntaxes) {
  enum Hosts { kPosix = 1, kSlash = 2, kBoth = 3 };
  const struct {
    std::vector<std::string_view> arguments;
    Hosts hosts;  // the syntaxes where the line reads so
    Request request;
    std::optional<std::string_view> directory;
    std::string refusal = {};
    Request checked = Request::kConvert;  // with kCheck: the run it foresees
  } cases[] = {
      {{}, kBoth, Request::kConvert, std::nullopt},
      {{"DATA"}, kBoth, Request::kConvert, "DATA"},
      {{""}, kBoth, Request::kConvert, ""},
      {{"--check", "DATA"}, kBoth, Request::kCheck, "DATA"},
      {{"DATA", "--check"}, kBoth, Request::kCheck, "DATA"},
      {{"--check", "--version"}, kBoth, Request::kVersion, std::nullopt},
      {{"--help", "DATA", "--version"}, kBoth, Request::kHelp, "DATA"},
      {{"--", "-odd-name"}, kBoth, Request::kConvert, "-odd-name"},
      {{"--check", "--", "--help"}, kBoth, Request::kCheck, "--help"},
      {{"--", "--", "DATA"}, kBoth, Request::kRefuse, "--", "more than one directory: DATA"},
      {{"BBS", "DATA"}, kBoth, Request::kRefuse, "BBS", "more than one directory: DATA"},
      {{"BBS", "DATA", "-x"}, kBoth, Request::kRefuse, "BBS", "more than one directory: DATA"},
      {{"-x", "--help", "BBS", "DATA"}, kBoth, Request::kRefuse, "BBS", "no such option: -x"},
      {{"-"}, kBoth, Request::kRefuse, std::nullopt, "no such option: -"},
      {{"--CHECK"}, kBoth, Request::kRefuse, std::nullopt, "no such option: --CHECK"},
      {{"/?"}, kBoth, Request::kHelp, std::nullopt},
      // One way to run at a time, --backup or --restore, each as often as
      // one likes; --check goes with either and foresees that run; help and
      // the version still beat them.
      {{"--backup", "DATA"}, kBoth, Request::kBackup, "DATA"},
      {{"--restore", "--", "--backup"}, kBoth, Request::kRestore, "--backup"},
      {{"--backup", "--backup"}, kBoth, Request::kBackup, std::nullopt},
      {{"--backup", "--version"}, kBoth, Request::kVersion, std::nullopt},
      {{"--check", "--backup"}, kBoth, Request::kCheck, std::nullopt, "", Request::kBackup},
      {{"--check", "DATA", "--backup"}, kBoth, Request::kCheck, "DATA", "", Request::kBackup},
      {{"--backup", "--check", "--backup"}, kBoth, Request::kCheck, std::nullopt, "", Request::kBackup},
      {{"--check", "--restore"}, kBoth, Request::kCheck, std::nullopt, "", Request::kRestore},
      {{"--restore", "DATA", "--check"}, kBoth, Request::kCheck, "DATA", "", Request::kRestore},
      {{"--check", "--restore", "--version"}, kBoth, Request::kVersion, std::nullopt},
      {{"--restore", "--help", "--check"}, kBoth, Request::kHelp, std::nullopt},
      {{"--backup", "--restore"},
       kBoth,
       Request::kRefuse,
       std::nullopt,
       "only one of --backup and --restore at a time: --restore"},
      {{"--restore", "--help", "--backup"},
       kBoth,
       Request::kRefuse,
       std::nullopt,
       "only one of --backup and --restore at a time: --backup"},
      {{"--check", "--backup", "DATA", "--restore"},
       kBoth,
       Request::kRefuse,
       "DATA",
       "only one of --backup and --restore at a time: --restore"},
      // POSIX: any other argument that begins with '/' is a path.
      {{"/CHECK"}, kPosix, Request::kConvert, "/CHECK"},
      {{"/RESTORE"}, kPosix, Request::kConvert, "/RESTORE"},
      {{"/srv/bbs", "--check"}, kPosix, Request::kCheck, "/srv/bbs"},
      {{"/srv/bbs", "/VERSION"}, kPosix, Request::kRefuse, "/srv/bbs", "more than one directory: /VERSION"},
      // DOS and Windows: it is an option, in any letter case.
      {{"/CHECK"}, kSlash, Request::kCheck, std::nullopt},
      {{"C:\\BBS", "/check"}, kSlash, Request::kCheck, "C:\\BBS"},
      {{"/Version"}, kSlash, Request::kVersion, std::nullopt},
      {{"/HELP"}, kSlash, Request::kHelp, std::nullopt},
      {{"/Backup", "C:\\BBS"}, kSlash, Request::kBackup, "C:\\BBS"},
      {{"/restore"}, kSlash, Request::kRestore, std::nullopt},
      {{"/CHECK", "/Restore"}, kSlash, Request::kCheck, std::nullopt, "", Request::kRestore},
      {{"/backup", "C:\\BBS", "/check"}, kSlash, Request::kCheck, "C:\\BBS", "", Request::kBackup},
      {{"/BACKUP", "--restore"},
       kSlash,
       Request::kRefuse,
       std::nullopt,
       "only one of --backup and --restore at a time: --restore"},
      {{"/h", "/CHECK"}, kSlash, Request::kHelp, std::nullopt},
      {{"/X"}, kSlash, Request::kRefuse, std::nullopt, "no such option: /X"},
      {{"/CHECKS"}, kSlash, Request::kRefuse, std::nullopt, "no such option: /CHECKS"},
      {{"/srv/bbs"}, kSlash, Request::kRefuse, std::nullopt, "no such option: /srv/bbs"},
      {{"--", "/srv/bbs"}, kSlash, Request::kConvert, "/srv/bbs"},
  };
  for (const auto& c : cases) {
    for (const bool slash : {false, true}) {
      if ((c.hosts & (slash ? kSlash : kPosix)) == 0) continue;
      std::string line;
      for (const std::string_view argument : c.arguments) line += " '" + std::string(argument) + "'";
      SCOPED_TRACE(line + (slash ? " with slash options" : " without slash options"));
      const CommandLine read = requestOf(c.arguments, slash);
      EXPECT_EQ(read.request, c.request);
      EXPECT_EQ(read.directory, c.directory);
      EXPECT_EQ(read.refusal, c.refusal);
      EXPECT_EQ(read.checked, c.checked);
    }
  }
}

// The directory is the run's first host operation; one that can't be used
// stops the run there, with a note that names it as given and says why.
TEST(CommandLine, TheDirectoryComesFirstAndOneThatCantBeUsedStopsTheRunThere) {
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "a run");
    test::TestPlatform platform;
    platform.inject(test::Fault{Op::kChangeDirectory, 1, kAccessDenied});
    std::vector<std::string_view> arguments = {"DATA"};
    if (check) arguments.push_back("--check");
    EXPECT_EQ(startRun(platform, arguments), 1);
    EXPECT_EQ(platform.console(), "") << "no title, no line of the check";
    EXPECT_EQ(platform.standardError(), "b1tob2: can't use DATA: Access denied" + std::string(platform.lineEnd()));
    std::vector<Op> ops;
    for (const test::LoggedOp& op : platform.log()) ops.push_back(op.op);
    EXPECT_EQ(ops, (std::vector<Op>{Op::kChangeDirectory, Op::kStandardError}))
        << "nothing but the change and the note was asked of the host";
    EXPECT_EQ(platform.log().front().name, "DATA");
  }

  test::ScratchDir outer;
  std::filesystem::create_directory(outer / "DATA");
  const test::WorkingDirectory inside(outer.path());
  test::TestPlatform platform;
  EXPECT_EQ(startRun(platform, std::vector<std::string_view>{"--check", "DATA"}), 0);
  ASSERT_FALSE(platform.log().empty());
  EXPECT_EQ(platform.log().front().op, Op::kChangeDirectory);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), outer / "DATA"));
}

// The same words are a check in one syntax and a directory in the other.
// The directory is one that can't exist, whatever the machine holds at /check.
TEST(CommandLine, ASlashOptionIsAnOptionOnlyWhereTheHostTakesThem) {
  test::ScratchDir dir;
  const test::WorkingDirectory inside(dir.path());
  for (const bool slash : {false, true}) {
    SCOPED_TRACE(slash ? "with slash options" : "without slash options");
    test::TestPlatform platform;
    platform.takeSlashOptions(slash);
    if (!slash) platform.inject(test::Fault{Op::kChangeDirectory, 1, kPathNotFound});
    const int status = startRun(platform, std::vector<std::string_view>{"/check"});
    if (slash) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(platform.console().starts_with("\xFE ZAVBBS.DAT: not found")) << platform.console();
      EXPECT_EQ(platform.standardError(), "");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(platform.console(), "");
      EXPECT_EQ(platform.log().front().name, "/check") << "the word was taken for a directory";
      EXPECT_TRUE(platform.standardError().starts_with("b1tob2: can't use /check: ")) << platform.standardError();
    }
  }
}

}  // namespace
}  // namespace b1tob2
