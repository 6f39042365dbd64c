// The built tool's command line: the options that print and touch nothing,
// and a refused option. Every case compares the whole directory (content
// and permission bits) before and after, so a file touched by mistake
// fails it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/command_line_runs.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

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
  const std::string usage = "Usage: b1tob2 [--check] [--backup | --restore] [--] [DIRECTORY]" + end;
  // --check says which run it foresees, over two lines.
  const std::string checkHelp = "  --check          say what a run (with --backup or --restore: that run)" + end +
                                "                   would do now, and change nothing" + end;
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
      {{"--restore", "--help", "--check"}, 0, usage},
      {{"--check", "--backup", "--help"}, 0, usage},
      {{"--backup", "--restore"}, 1, "b1tob2: only one of --backup and --restore at a time: --restore" + end},
      {{"--check", "--restore", "--backup"}, 1, "b1tob2: only one of --backup and --restore at a time: --backup" + end},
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
        EXPECT_NE(output.find(checkHelp), std::string::npos) << output;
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

}  // namespace
}  // namespace b1tob2::test
