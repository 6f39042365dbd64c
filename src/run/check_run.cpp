// The check: what a run would do now with each data file, with nothing
// opened for writing and nothing created.
#include <string>

#include "io/runtime_stop.h"
#include "run/conversion_run.h"
#include "run/data_file_names.h"
#include "run/directory_locks.h"

namespace b1tob2 {
namespace {

std::string bytes(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }


}  // namespace

int ConversionRun::check() {
  std::size_t converting = 0;
  IoError stop = kOk;
  for (const FileConversion& entry : table_) {
    const Outlook outlook = outlookOf(entry);
    console_.status(outlook.line);
    if (outlook.converts) ++converting;
    if (stop == kOk) stop = outlook.stop;
  }
  if (stop != kOk) {
    console_.line("Nothing was changed. A run now would stop with Runtime error " + errorDigits(stop) + ".");
    return exitStatusOf(stop);
  }
  console_.line("Nothing was changed. A run now would convert " + std::to_string(converting) +
                (converting == 1 ? " file." : " files."));
  return 0;
}

ConversionRun::Outlook ConversionRun::outlookOf(const FileConversion& entry) {
  std::string found;
  IoError error = findDataFile(platform_, entry.name, found);
  if (error != kOk) return {std::string(entry.name) + ": can't be looked up", false, error};
  if (found.empty()) return {std::string(entry.name) + ": not found"};
  std::string path;
  std::string refusal;
  error = platform_.resolveLinks(found, path, refusal);
  if (!refusal.empty()) return {found + ": " + refusal + ": not followed, counts as not found"};
  const std::string shown = path.empty() || path == found ? found : found + " -> " + path;
  RecordFile data(platform_);
  bool writable = false;
  if (error == kOk) error = data.openForReading(path, entry.beta1.length, writable);
  if (error == kFileNotFound || error == kPathNotFound) return {shown + ": not found"};
  if (error == kAccessDenied) return {shown + ": no regular file open to the tool: counts as not found"};
  if (error != kOk) return {shown + ": can't be opened", false, error};

  std::uint64_t length = 0;
  mustSucceed(platform_, data.length(length), {data.name(), "read"});
  const std::string sized = shown + ": " + bytes(length);
  if (!writable) return {sized + ", read-only: left as it is"};
  LockLook lock;
  if (error = lookAtLock(platform_, lockPathIn(directoryOf(path)), lock); error != kOk) return {sized, false, error};
  switch (lock.owner) {
    case LockOwner::kLive:
    case LockOwner::kStarting:
      return {sized + ", held by another run: a run would wait for it"};
    case LockOwner::kOtherHost:
      return {sized + ", held by a run on " + lock.host + " since " + lock.started + ": a run would stop",
              false, kAccessDenied};
    case LockOwner::kUnreadable:
      return {sized + ", held by " + shownLockPathIn(directoryOf(path)) + ", which can't be read: a run would stop",
              false, kAccessDenied};
    case LockOwner::kNone:
    case LockOwner::kStale:
      break;  // a run removes a stale lock and goes on
  }

  // A run that would convert it must be able to keep its owner.
  const auto converts = [&](const std::string& line) -> Outlook {
    bool keepable = false;
    std::string owner;
    if (const IoError failed = data.attributesKeepable(keepable, owner); failed != kOk) return {sized, false, failed};
    if (!keepable) return {sized + ", owned by " + owner + ", which a run can't keep: a run would stop", false, kAccessDenied};
    return {line, true};
  };
  if (entry.kind == FileKind::kOneRecord) {
    if (length < entry.beta1.length) return {sized + ", already converted: left as it is"};
    const std::uint64_t after = length - entry.beta1.length;
    return converts(sized + ", would convert its one record" +
                    (after == 0 ? "" : " and drop the " + bytes(after) + " after it"));
  }
  if (holdsOnlyBeta2Records(entry, data)) return {sized + ", already converted: left as it is"};
  const std::uint64_t records = length / entry.beta1.length;
  const std::uint64_t rest = length % entry.beta1.length;
  if (records == 0) return {sized + ", no whole record: left as it is"};
  return converts(sized + ", would convert " + std::to_string(records) + (records == 1 ? " record" : " records") +
                  (rest == 0 ? "" : " and drop a trailing part of " + bytes(rest)));
}

}  // namespace b1tob2
