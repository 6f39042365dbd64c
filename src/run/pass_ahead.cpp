// ZAVPASS.DAT converted on a second thread while the main thread converts
// ZAVAREAS.DAT and ZAVCOMP.DAT: prepared silently, converted and made
// durable there, and put in place at its own turn by the main thread.
#include "run/conversion_run.h"

#if B1TOB2_PASS_AHEAD

#include <system_error>

#include "run/data_file_names.h"
#include "run/runtime_stop.h"

namespace b1tob2 {

bool StepFailures::keep(IoError error, const Subject& subject, const std::source_location& location) {
  if (kept_->error == kOk) *kept_ = keptStopOf(platform_, error, callSiteOf(location), subject);
  return false;
}

void ConversionRun::startPassAhead() {
  const FileConversion& entry = table_[3];
  // Anything but what the plan, made under the lock the run holds, found
  // a plain conversion in the working directory is met at the file's turn:
  // a backup to put right, a kept original, a link, a file not there or not
  // open to it, data that may be converted already, a file under its
  // temporary name or under ZAVCOMP.DAT's, which the run has yet to clear
  // (a link of ZAVPASS.DAT there would change it, once open, when the run
  // removes it), too little room, any failure.
  const Directory& here = working();
  if (inTurn_ || oneAtATime_ || !plan_.files[3].plain || plan_.files[2].temporaryLeft || !platform_.renamesOver() ||
      !locks_.holds(here)) {
    return;
  }
  std::string found;
  if (findDataFile(platform_, here.handle(), entry.name, found) != kOk || found.empty()) return;
  auto ahead = std::make_unique<PassAhead>(platform_);
  std::uint64_t length = 0;
  bool keepable = false;
  std::string owner;
  if (ahead->data.openExisting(here, found, entry.beta1.length) != kOk || ahead->data.length(length) != kOk ||
      length < entry.beta1.length || length % entry.beta2.length == 0 ||
      ahead->data.attributesKeepable(keepable, owner) != kOk || !keepable) {
    return;
  }
  const std::string_view name = entry.temporaryFileName;
  const IoError created = ahead->temporary.create(here, name, entry.beta2.length, [&] {
    setInterruptTemporary(platform_, here.handle(), name, slotOf(entry));
  });
  if (created != kOk) {
    setInterruptTemporary(platform_, kNoHandle, {}, slotOf(entry));
    return;
  }
  setStopTemporary(platform_, &ahead->temporary, slotOf(entry));
  bool started = ahead->data.renoteChangeTime() == kOk;
  if (started) {
    // The thread starts without the ending signals: they go to this one.
    platform_.holdEndingSignals(true);
    try {
      ahead->worker = std::jthread([this, &job = *ahead](std::stop_token stop) {
        StepFailures keep(platform_, job.kept, std::move(stop));
        job.durable = convertRecords(job.entry, job.data, job.temporary, job.trailing, keep) &&
                      makeDurable(job.data, job.temporary, job.notKept, keep);
      });
    } catch (const std::system_error&) {
      started = false;
    }
    platform_.holdEndingSignals(false);
  }
  if (!started) {
    setStopTemporary(platform_, nullptr, slotOf(entry));
    ahead->temporary.discard();
    return;
  }
  setStopWorker(ahead.get());
  passAhead_ = std::move(ahead);
}

bool ConversionRun::finishPassAhead(const FileConversion& entry) {
  if (!passAhead_ || entry.name != table_[3].name) return false;
  passAhead_->worker.join();
  setStopWorker(nullptr);
  PassAhead& ahead = *passAhead_;
  // What the conversion printed, and where it stopped, as at this turn.
  if (ahead.trailing) console_.status("Already Converted!");
  if (ahead.kept.error != kOk) raiseKept(platform_, ahead.kept);
  if (!ahead.notKept.empty()) (void)readyToSwap(entry, ahead.data, ahead.temporary, ahead.notKept);  // stops
  // Durable now, for the commit.
  ahead.data.releaseBlock();
  ahead.temporary.releaseBlock();
  return true;
}

}  // namespace b1tob2

#endif
