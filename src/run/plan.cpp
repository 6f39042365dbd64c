/*
 * Gathers what a look ahead finds for each data file into text and a foreseen stop, then prints it
 * as a check's report or carries the stop out. The planner extends a file's line and, where a run
 * would end, records the error, the call site and a reason. An error other than kOk marks a stop,
 * and the printing functions pick their summary and exit status by it. Whether `operation` is set
 * decides later which kind of reason is told.
 */
#include "run/plan.h"

#include <utility>

namespace b1tob2 {
namespace {

// Ends a check's lines at the stop `error` that `who` ("A run") would meet
// now; returns the exit status it would end with.
int stopLine(Console& console, const char* who, IoError error) {
  console.line(filled("Nothing was changed. %1 now would stop with Runtime error %2.", {who, errorDigits(error)}));
  return exitStatusOf(error);
}

}  // namespace

ForeseenStop foreseen(IoError error, std::string why, std::source_location location) {
  return {error, callSiteOf(location), std::move(why), {}, nullptr};
}

void FilePlan::add(const char* pattern, std::initializer_list<std::string_view> values) {
  line += filled(pattern, values);
}

bool FilePlan::stopsFor(IoError error, std::string why, std::source_location location) {
  // The line takes its copy of `why` here, before the move below empties it.
  add(", but %1: a run would stop", {why});
  stop.error = error;
  stop.site = callSiteOf(location);
  stop.why = std::move(why);
  return false;
}

bool FilePlan::stopsFor(IoError error, const char* pattern, std::initializer_list<std::string_view> values,
                        std::source_location location) {
  // Passes `location` on, since the default argument would otherwise record this line as the place
  // of the stop.
  return stopsFor(error, filled(pattern, values), location);
}

bool FilePlan::stopsWith(IoError error, std::string why, const char* pattern,
                         std::initializer_list<std::string_view> values, std::source_location location) {
  // Unlike stopsFor, `why` doesn't appear in the line; it is kept for the run's note alone.
  add(pattern, values);
  stop.error = error;
  stop.site = callSiteOf(location);
  stop.why = std::move(why);
  return false;
}

bool FilePlan::lookFailed(IoError error, std::string_view file, const char* operation, std::size_t kept,
                          std::source_location location) {
  // Only ever shortens: the default npos leaves the line whole, where an unguarded resize to it
  // would throw.
  if (kept < line.size()) line.resize(kept);
  // The plan's one stop: no reason of the tool's own.
  stop.error = error;
  stop.site = callSiteOf(location);
  stop.file = file;
  // Only the pointer is kept, so the text must outlive the plan, as a string literal does.
  stop.operation = operation;
  return false;
}

std::size_t Plan::stopsAt() const {
  // The first stop in the run's order counts, as a run gets no further.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].stop.error != kOk) return i;
  }
  return files.size();
}

int printPlan(Console& console, const Plan& plan) {
  const std::size_t stop = plan.stopsAt();
  std::size_t converting = 0;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    console.status(plan.files[i].line);
    if (i < stop && plan.files[i].converts) ++converting;
    // Where a run would stop (a dead mount, say) the check looks no further:
    // its summary says why.
    if (i < stop && !plan.keptOriginals[i].empty()) console.status(plan.keptOriginals[i]);
  }
  if (stop != plan.files.size()) return stopLine(console, "A run", plan.files[stop].stop.error);
  if (plan.oneAtATime) {
    console.status(
        "Too little room for every converted file at once: a run puts each in place at its turn, and a stop "
        "leaves those before it converted");
  }
  console.line(filled(converting == 1 ? "Nothing was changed. A run now would convert %1 file."
                                      : "Nothing was changed. A run now would convert %1 files.",
                      {decimal(converting)}));
  return 0;
}

std::string ownerNote(const std::string& path, const std::string& owner) {
  // POSIX names "user:group", Windows the account alone.
  const std::size_t colon = owner.find(':');
  // "bbsapp:users" gives "bbsapp"; without a colon, npos takes the whole account name.
  const std::string_view user = std::string_view(owner).substr(0, colon);
  const std::string_view superuser = colon == std::string::npos ? "an administrator" : "root";
  // For "root:wheel" the owner is the superuser already, so the note says "run it as root" and not
  // "root or as root".
  return filled(user == superuser ? "%1: owned by %2, which this run can't keep; run it as %3"
                                  : "%1: owned by %2, which this run can't keep; run it as %3 or as %4",
                {path, owner, user, superuser});
}

std::string keptOriginalNote(const Directory& directory, const std::string& name) {
  return directory.pathOf(name) +
         " is there: --backup never overwrites a kept original; move it elsewhere, or run without --backup";
}

int printRestorePlan(Console& console, const Plan& plan) {
  std::size_t restoring = 0;
  bool refused = false;
  IoError stop = kOk;
  for (const FilePlan& file : plan.files) {
    if (!file.line.empty()) console.status(file.line);
    restoring += file.converts ? 1 : 0;
    refused = refused || file.stop.error == kRefused;
    // Refusals are kept apart, so a failed look at a later file still outranks an earlier refusal.
    if (stop == kOk && file.stop.error != kRefused) stop = file.stop.error;
  }
  // A look that failed stops --restore before any refusal is told.
  if (stop != kOk) return stopLine(console, "--restore", stop);
  // One refusal is enough, however many originals were counted as restorable.
  if (refused) {
    console.line("Nothing was changed. --restore now would refuse, and put no original back.");
    return 1;
  }
  if (restoring == 0) {
    console.line("Nothing was changed. --restore now would find nothing to restore.");
    return 0;
  }
  console.line(filled(restoring == 1 ? "Nothing was changed. --restore now would put back %1 original."
                                     : "Nothing was changed. --restore now would put back %1 originals.",
                      {decimal(restoring)}));
  return 0;
}

void stopAsForeseen(Platform& platform, Console& console, const ForeseenStop& stop) {
  // Without an operation the reason is in the tool's own words, so it is noted first and the stop
  // gets kNoted in place of a file and operation.
  if (stop.operation == nullptr) {
    console.note(stop.why);
    RuntimeStop(platform, stop.error, stop.site, kNoted);
  }
  RuntimeStop(platform, stop.error, stop.site, {stop.file, stop.operation});
}

}  // namespace b1tob2
