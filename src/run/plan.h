#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "io/directory.h"
#include "io/io_error.h"
#include "run/console.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

// A stop a run can foresee before it changes anything: the error it would
// stop with, where that was seen, and why, in the words the run's note and
// the check both use. A look of the host that failed has no words of the
// tool's own: then `file` and `operation` name what failed, as a stop's
// reason line does.
struct ForeseenStop {
  IoError error = kOk;
  CallSite site{};
  std::string why;                  // "ZAVAREAS.$$$ is no regular file, which a run can't remove"
  std::string file;                 // with `operation`, a failed look: the entry as texts show it
  const char* operation = nullptr;  // "look up", "open"
};

// Makes the stop `error` for the reason `why`, seen at the caller's site.
ForeseenStop foreseen(IoError error, std::string why, std::source_location location = std::source_location::current());

// What a run will do with one data file, as the check says it: the line,
// whether the run converts it, and the stop it meets there, if any
// (error kOk: none); and what the run does at the file's turn, from what
// the plan found. A file it neither converts nor stops at is left as it
// is, or waits for another run's lock first.
struct FilePlan {
  // What the run does at the file's turn, once what a stopped replacement
  // left is put right.
  enum class Turn : std::uint8_t {
    kMissing,    // not there, or a link not followed (`note`): "File not Found"
    kNotOpen,    // there but not open to the run for writing: a note why, then "File not Found"
    kConverted,  // "Already Converted!"
    kNoRecord,   // no whole record: "Already Converted!" for a part of one; a temporary file left goes
    kConvert,    // its records converted (`converts`)
  };

  // Appends `pattern` to the line, filled with `values` as filled() fills
  // it.
  void add(const char* pattern, std::initializer_list<std::string_view> values = {});
  // Ends the plan at a stop for the reason `why`, with `error`, seen at the
  // caller's site: the line goes on ", but WHY: a run would stop". False.
  bool stopsFor(IoError error, std::string why, std::source_location location = std::source_location::current());
  // The same for the reason `pattern`, filled with `values` as filled()
  // fills it.
  bool stopsFor(IoError error, const char* pattern, std::initializer_list<std::string_view> values,
                std::source_location location = std::source_location::current());
  // Ends the plan at a stop with `error` for the reason `why` (the run's
  // note), seen at the caller's site, where the line goes on with
  // `pattern`, filled with `values`, which says so in its own words. False.
  bool stopsWith(IoError error, std::string why, const char* pattern,
                 std::initializer_list<std::string_view> values = {},
                 std::source_location location = std::source_location::current());
  // Ends the plan at a look of the host that failed with `error`:
  // `operation` on `file`; the line is cut back to its first `kept`
  // characters. False.
  bool lookFailed(IoError error, std::string_view file, const char* operation, std::size_t kept = std::string::npos,
                  std::source_location location = std::source_location::current());

  std::string line;
  bool converts = false;
  ForeseenStop stop;
  Turn turn = Turn::kMissing;
  std::string note;  // what a run notes on standard error at the file's turn
  // Where it converts: something stands under its temporary name, which
  // the run removes first; or, `plain`, nothing is put right first (no
  // backup or kept original of it, nothing under its temporary name) and
  // no link leads to it.
  bool temporaryLeft = false;
  bool plain = false;
  bool recovers = false;     // a backup a stopped replacement left stands under its backup name
  bool renamedBack = false;  // the file is that backup, which the run first renames back to the data file's name
  // Where the file is: its open directory, the data file's name there (once
  // what a stopped replacement left is put right) and as texts show it, and
  // the file as the plan found it (for --restore the kept original, under
  // `originalName`).
  const Directory* directory = nullptr;
  std::string dataName;
  std::string dataPath;
  std::string originalName;
  FileState state;
};

// What a run will do with the whole directory, made by looking alone: one
// FilePlan per data file in the run's order, each as a run that got that
// far would find it, the check's lines on the kept originals, and the
// directories whose locks the run takes (one bit per Directory::index).
// Nothing is opened for writing and nothing is created while it is made.
struct Plan {
  std::array<FilePlan, 4> files;
  std::array<std::string, 4> keptOriginals;  // empty: no line
  unsigned locks = 0;
  bool waits = false;  // for a lock another run holds: what it finds then may differ
  // The disk can't hold every converted file at once, only each in the
  // room the one before gives back: the run puts each in place at its turn.
  bool oneAtATime = false;

  // The data file at which a run stops, or files.size() for none.
  std::size_t stopsAt() const;
};

// The words a run's note and the check use for a data file `path` whose
// owner `owner` ("bbsapp:users"; on Windows the account) this run can't
// keep.
std::string ownerNote(const std::string& path, const std::string& owner);
// The same for a kept original `name` of `directory` that --backup finds
// there already.
std::string keptOriginalNote(const Directory& directory, const std::string& name);

// Prints `plan` as --check says it: each data file's line, each kept
// original's line up to the file a run stops at, and a summary line.
// Returns the exit status a run would end with: 0, or the error of its
// stop.
int printPlan(Console& console, const Plan& plan);
// Prints the plan of --restore: the line of each kept original, and a
// summary. Returns the status --restore would end with: 1 where it would
// refuse an original (and so restore none), else 0.
int printRestorePlan(Console& console, const Plan& plan);

// Ends the run at the stop the plan foresaw: a note on standard error says
// why (or the reason line of a failed look), then the report. Nothing has
// changed yet; the stop's clean-up removes the locks taken.
[[noreturn]] void stopAsForeseen(Platform& platform, Console& console, const ForeseenStop& stop);

}  // namespace b1tob2
