#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// What the command line asks for. Only the options below mean anything;
// any other argument that looks like an option is refused, so that a
// mistyped option never runs a conversion.
// Listed by precedence: of several options, the later here wins.
enum class Request : std::uint8_t {
  kConvert,  // no option: convert the data directory
  kBackup,   // --backup: convert, keeping each original as BASE.B1
  kRestore,  // --restore: put each kept original back
  kCheck,    // --check: say what a run would do, change nothing
  kVersion,  // --version
  kHelp,     // --help, -h or /?
  kRefuse,   // an option the tool does not know, or a second directory
};

// A command line as the tool reads it: the request and the directory it
// names.
struct CommandLine {
  Request request = Request::kConvert;
  // The one argument that is no option: the data directory. None: the
  // working directory.
  std::optional<std::string_view> directory;
  // With kCheck: the run it foresees (kConvert, kBackup or kRestore).
  Request checked = Request::kConvert;
  // With kRefuse: why, as the note says it ("no such option: -x").
  std::string refusal;
};

// What `arguments` (without the program name) ask for. An argument that
// begins with '-' is an option, and so is "/?"; where `slashOptions` holds
// (DOS, Windows) so is every argument that begins with '/', whose names
// are read in any letter case. Every other argument, and every argument
// after "--", is a directory; a second one is refused. The first refused
// argument refuses the whole line, and so do --backup and --restore
// together; --check foresees the run the others name. Else help beats the
// version, which beats the rest.
CommandLine requestOf(std::span<const std::string_view> arguments, bool slashOptions);

// Carries out the request of `arguments` on `platform` and returns the exit
// status: the conversion or the check, in the directory the line names
// (one that can't be made the working directory: a note on standard error
// and 1, nothing touched); or the usage text (0 on standard output; after a
// refusal on standard error, and 1) or the version (0), which touch no
// file. Every line but the conversion run's ends the host's way.
int startRun(Platform& platform, std::span<const std::string_view> arguments);

}  // namespace b1tob2
