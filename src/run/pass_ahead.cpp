// ZAVPASS.DAT converted on a second thread while the main thread converts
// ZAVAREAS.DAT and ZAVCOMP.DAT: prepared silently, converted and made
// durable there, and left to the commit at its own turn by the main thread.
#include "run/conversion_run.h"

#if B1TOB2_PASS_AHEAD

#include <system_error>

#include "run/data_file_names.h"
#include "run/pass_ahead.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

bool StepFailures::keep(IoError error, const Subject& subject, const std::source_location& location) {
  if (kept_->error == kOk) *kept_ = keptStopOf(platform_, error, callSiteOf(location), subject);
  return false;
}

void ConversionRun::startPassAhead() {
  const FileConversion& entry = work_.table[3];
  // Anything but what the plan, made under the lock the run holds, found
  // a plain conversion in the working directory is met at the file's turn:
  // a backup to put right, a kept original, a link, a file not there or not
  // open to it, data that may be converted already, a file under its
  // temporary name or under ZAVCOMP.DAT's, which the run has yet to clear
  // (a link of ZAVPASS.DAT there would change it, once open, when the run
  // removes it), too little room, any failure.
  const Directory& here = workingDirectory(platform_, work_.directories);
  constexpr unsigned kWorkingLock = 1u << 0;  // the working directory is the run's first
  if (inTurn_ || oneAtATime_ || !plan_.files[3].plain || plan_.files[2].temporaryLeft || !platform_.renamesOver() ||
      (transaction_.heldLocks() & kWorkingLock) == 0) {
    return;
  }
  std::string found;
  if (findDataFile(platform_, here.handle(), entry.name, found) != kOk || found.empty()) return;
  const std::size_t slot = slotOf(entry);
  Replacement& replacement = transaction_.replacement(slot);
  std::uint64_t length = 0;
  bool keepable = false;
  std::string owner;
  if (replacement.data.openExisting(here, found, entry.beta1.length) != kOk || replacement.data.length(length) != kOk ||
      length < entry.beta1.length || length % entry.beta2.length == 0 ||
      replacement.data.attributesKeepable(keepable, owner) != kOk || !keepable ||
      transaction_.createTemporary(slot, here, entry.temporaryFileName, entry.beta2.length, replacement.temporary) !=
          kOk) {
    transaction_.giveUp(slot);
    return;
  }
  auto ahead = std::make_unique<PassAhead>(replacement);
  bool started = replacement.data.renoteChangeTime() == kOk;
  if (started) {
    // The thread starts without the ending signals: they go to this one.
    platform_.holdEndingSignals(true);
    try {
      ahead->worker = std::jthread([this, &job = *ahead](std::stop_token stop) {
        StepFailures keep(platform_, job.kept, std::move(stop));
        (void)(convertRecords(job.entry, job.replacement, job.trailing, keep) && makeDurable(job.replacement, keep));
      });
    } catch (const std::system_error&) {
      started = false;
    }
    platform_.holdEndingSignals(false);
  }
  if (!started) {
    transaction_.giveUp(slot);
    return;
  }
  transaction_.stops().halting(ahead.get());
  passAhead_ = std::move(ahead);
}

bool ConversionRun::finishPassAhead(const FileConversion& entry) {
  if (!passAhead_ || entry.name != kDataFiles[3].name) return false;
  passAhead_->worker.join();
  transaction_.stops().halting(nullptr);
  PassAhead& ahead = *passAhead_;
  // What the conversion printed, and where it stopped, as at this turn.
  if (ahead.trailing) console_.status("Already Converted!");
  if (ahead.kept.error != kOk) raiseKept(platform_, ahead.kept);
  // Durable now, or refused for its owner: the commit's either way.
  ahead.replacement.done = true;
  ahead.replacement.data.releaseBlock();
  ahead.replacement.temporary.releaseBlock();
  return true;
}

}  // namespace b1tob2

#endif
