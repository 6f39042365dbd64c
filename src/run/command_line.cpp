#include "run/command_line.h"

#include <algorithm>
#include <string>

#include "run/console.h"
#include "run/conversion_run.h"

namespace b1tob2 {
namespace {

constexpr std::string_view kUsage[] = {
    "Usage: b1tob2 [--check]",
    "",
    "Converts the four data files of the current directory (ZAVBBS.DAT,",
    "ZAVAREAS.DAT, ZAVCOMP.DAT, ZAVPASS.DAT) from the Beta 1 to the Beta 2",
    "record layout, each replaced in one step. Run it in the data directory",
    "after a backup; a second run changes nothing.",
    "",
    "  --check          say what a run would do now, and change nothing",
    "  --help, -h, /?   show this text",
    "  --version        show the version",
    "",
    "The manual page, b1tob2(1), and the README tell the rest.",
};

constexpr struct {
  std::string_view name;
  Request request;
} kOptions[] = {
    {"--check", Request::kCheck}, {"--version", Request::kVersion}, {"--help", Request::kHelp},
    {"-h", Request::kHelp},       {"/?", Request::kHelp},
};

bool isOption(std::string_view argument) { return argument.starts_with('-') || argument == "/?"; }

const auto* optionNamed(std::string_view argument) {
  return std::find_if(std::begin(kOptions), std::end(kOptions),
                      [&](const auto& option) { return option.name == argument; });
}

// The first argument that looks like an option and is none.
std::string_view unknownOption(std::span<const std::string_view> arguments) {
  for (const std::string_view argument : arguments) {
    if (isOption(argument) && optionNamed(argument) == std::end(kOptions)) return argument;
  }
  return {};
}

}  // namespace

Request requestOf(std::span<const std::string_view> arguments) {
  Request request = Request::kConvert;
  for (const std::string_view argument : arguments) {
    if (!isOption(argument)) continue;  // a path, ignored
    const auto* known = optionNamed(argument);
    request = std::max(request, known == std::end(kOptions) ? Request::kRefuse : known->request);
  }
  return request;
}

int startRun(Platform& platform, std::span<const std::string_view> arguments) {
  const Request request = requestOf(arguments);
  if (request == Request::kConvert) return ConversionRun(platform).run();
  if (request == Request::kCheck) return ConversionRun(platform).check();
  Console console(platform);
  if (request == Request::kVersion) {
    console.line("b1tob2 " B1TOB2_VERSION);
    return 0;
  }
  if (request == Request::kRefuse) console.line("b1tob2: no such option: " + std::string(unknownOption(arguments)));
  for (const std::string_view line : kUsage) console.line(line);
  return request == Request::kRefuse ? 1 : 0;
}

}  // namespace b1tob2
