#include "run/command_line.h"

#include <algorithm>
#include <string>

#include "run/check_run.h"
#include "run/console.h"
#include "run/conversion_run.h"
#include "run/restore_run.h"

namespace b1tob2 {
namespace {

constexpr std::string_view kUsage[] = {
    "Usage: b1tob2 [--check] [--backup | --restore] [--] [DIRECTORY]",
    "",
    "Converts the four data files of DIRECTORY, by default the current",
    "directory (ZAVBBS.DAT, ZAVAREAS.DAT, ZAVCOMP.DAT, ZAVPASS.DAT), from the",
    "Beta 1 to the Beta 2 record layout, each replaced in one step. Run it on",
    "the data directory after a backup; a second run changes nothing.",
    "",
    "  --backup         keep each original beside its conversion, as ZAVBBS.B1,",
    "                   ZAVAREAS.B1, ZAVCOMP.B1, ZAVPASS.B1 (an existing one",
    "                   stops the run: it is never overwritten)",
    "  --restore        put each kept original back; what was changed in Beta 2",
    "                   since the conversion is lost",
    "  --check          say what a run (with --backup or --restore: that run)",
    "                   would do now, and change nothing",
    "  --help, -h, /?   show this text",
    "  --version        show the version",
    "  --               end the options: what follows is the directory",
    "",
    "On DOS and Windows /BACKUP, /RESTORE, /CHECK, /HELP, /H and /VERSION do",
    "the same, in any letter case.",
    "",
    "The manual page, b1tob2(1), and the README tell the rest; the Debian",
    "package installs the README as /usr/share/doc/b1tob2/README.md.",
};

// The argument after which every argument is a directory.
constexpr std::string_view kEndOfOptions = "--";

// The options; `slash` ones only where the host takes '/' options, in any
// letter case (written here in upper case).
constexpr struct {
  std::string_view name;
  Request request;
  bool slash = false;
} kOptions[] = {
    {"--backup", Request::kBackup},
    {"--restore", Request::kRestore},
    {"/BACKUP", Request::kBackup, true},
    {"/RESTORE", Request::kRestore, true},
    {"--check", Request::kCheck},
    {"--version", Request::kVersion},
    {"--help", Request::kHelp},
    {"-h", Request::kHelp},
    {"/?", Request::kHelp},
    {"/CHECK", Request::kCheck, true},
    {"/VERSION", Request::kVersion, true},
    {"/HELP", Request::kHelp, true},
    {"/H", Request::kHelp, true},
};

bool isOption(std::string_view argument, bool slashOptions) {
  return argument.starts_with('-') || argument == "/?" || (slashOptions && argument.starts_with('/'));
}

bool sameInAnyCase(std::string_view argument, std::string_view upperCase) {
  if (argument.size() != upperCase.size()) return false;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    // The names are '/' and upper-case letters: only a letter's case is ignored.
    if (argument[i] != upperCase[i] && (argument[i] & ~0x20) != upperCase[i]) return false;
  }
  return true;
}

// The option `argument` names, or none.
const Request* optionNamed(std::string_view argument, bool slashOptions) {
  for (const auto& option : kOptions) {
    if (option.slash ? slashOptions && sameInAnyCase(argument, option.name) : argument == option.name) {
      return &option.request;
    }
  }
  return nullptr;
}

// Makes `line` refused for `why` and `argument`, unless an earlier
// argument refused it.
void refuse(CommandLine& line, const char* why, std::string_view argument) {
  if (line.request == Request::kRefuse) return;
  line.request = Request::kRefuse;
  line.refusal.append(why).append(argument);
}

// Makes the directory `line` names, if any, the working directory; false,
// with a note, where it can't be.
bool enterDirectory(Platform& platform, const CommandLine& line) {
  if (!line.directory) return true;
  const std::string directory(*line.directory);
  const IoError error = platform.changeDirectory(directory);
  if (error == kOk) return true;
  Console(platform).note(filled("can't use %1: %2", {directory, platform.errorText(error)}));
  return false;
}

// The conversion or the check `line` asks for, and its exit status.
int convert(Platform& platform, const CommandLine& line) {
  if (!enterDirectory(platform, line)) return 1;
  // The run a check foresees, or the one to run.
  const Request way = line.request == Request::kCheck ? line.checked : line.request;
  if (line.request == Request::kCheck) return CheckRun(platform, way).run();
  if (way == Request::kRestore) return RestoreRun(platform).run();
  return ConversionRun(platform, way == Request::kBackup).run();
}

// Shows the version, the usage text, or the refusal and the usage text,
// and gives the exit status.
int showText(Platform& platform, const CommandLine& line) {
  Console console(platform, Console::LineEnd::kHost);
  if (line.request == Request::kVersion) {
    console.line("b1tob2 " B1TOB2_VERSION);
    return 0;
  }
  if (line.request == Request::kHelp) {
    for (const std::string_view text : kUsage) console.line(text);
    return 0;
  }
  console.note(line.refusal);
  for (const std::string_view text : kUsage) console.errorLine(text);
  return 1;
}

}  // namespace

CommandLine requestOf(std::span<const std::string_view> arguments, bool slashOptions) {
  CommandLine line;
  bool optionsEnded = false;
  Request way = Request::kConvert;  // the way to run named: --backup or --restore
  for (const std::string_view argument : arguments) {
    if (!optionsEnded && argument == kEndOfOptions) {
      optionsEnded = true;
    } else if (!optionsEnded && isOption(argument, slashOptions)) {
      if (const Request* known = optionNamed(argument, slashOptions)) {
        if (*known == Request::kBackup || *known == Request::kRestore) {
          if (way != Request::kConvert && way != *known) {
            refuse(line, "only one of --backup and --restore at a time: ", argument);
          }
          way = *known;
        }
        line.request = std::max(line.request, *known);  // kRefuse stays: it is the greatest
      } else {
        refuse(line, "no such option: ", argument);
      }
    } else if (line.directory) {
      refuse(line, "more than one directory: ", argument);
    } else {
      line.directory = argument;
    }
  }
  if (line.request == Request::kCheck) line.checked = way;
  return line;
}

int startRun(Platform& platform, std::span<const std::string_view> arguments) {
  const CommandLine line = requestOf(arguments, platform.takesSlashOptions());
  return line.request <= Request::kCheck ? convert(platform, line) : showText(platform, line);
}

}  // namespace b1tob2
