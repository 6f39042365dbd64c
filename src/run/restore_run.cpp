// --restore, and what the check says of the originals --backup keeps: the
// Beta 1 original of each data file, under BASE.B1 beside the data file
// (beside a link's target), put back under the data file's name in one
// rename.
#include "io/runtime_stop.h"
#include "run/conversion_run.h"
#include "run/data_file_names.h"

namespace b1tob2 {
namespace {

// Where the data file of `entry` and its kept original stand: the data
// file through its links (its own name when it is missing), and the
// original beside it. False where there is none, or the data file is a
// link that leads nowhere or that the run doesn't follow (`refusal` then
// says why).
bool locateKeptOriginal(Platform& platform, const FileConversion& entry, std::string& data,
                        std::string& original, std::string& refusal) {
  std::string found;
  mustSucceed(platform, findDataFile(platform, entry.name, found), {entry.name, "look up"});
  if (found.empty()) {
    data = entry.name;
    mustSucceed(platform, findDataFile(platform, entry.originalFileName, original),
                {entry.originalFileName, "look up"});
    return !original.empty();
  }
  // A link not followed, or one that leads nowhere, has no original beside it.
  if (platform.resolveLinks(found, data, refusal) != kOk) return false;
  original = pathBeside(data, entry.originalFileName);
  bool exists = false;
  mustSucceed(platform, platform.lookUp(original, exists), {original, "look up"});
  return exists;
}

}  // namespace

int ConversionRun::restore() {
  console_.useHostLineEnd();  // the tool's own text, not the run's
  locks_.removeStaleIn(".");
  bool any = false;
  bool refused = false;
  for (const FileConversion& entry : table_) {
    const int restored = restoreFile(entry);
    any = any || restored != 0;
    refused = refused || restored < 0;
  }
  if (!any) console_.status("Nothing to restore: no ZAVBBS.B1, ZAVAREAS.B1, ZAVCOMP.B1 or ZAVPASS.B1 here");
  locks_.releaseAll();
  return refused ? 1 : 0;
}

bool ConversionRun::restorable(const FileConversion& entry, RecordFile& file, std::string& why) {
  FileState named;
  mustSucceed(platform_, platform_.fileStateOf(file.name(), named), {file.name(), "look up"});
  const std::uint64_t length = file.openedState().length;
  if (!named.sameFile(file.openedState())) {
    why = "a link, not the original itself";
  } else if (length == 0 || length % entry.beta1.length != 0) {
    why = std::to_string(length) + " bytes, not a whole number of " + std::to_string(entry.beta1.length) +
          "-byte Beta 1 records";
  }
  return why.empty();
}

int ConversionRun::restoreFile(const FileConversion& entry) {
  recoverBackup(entry);  // a stopped replacement or restore, put right first
  std::string data;
  std::string original;
  std::string refusal;
  if (!locateKeptOriginal(platform_, entry, data, original, refusal)) {
    if (!refusal.empty()) console_.note(std::string(entry.name) + ": " + refusal + ": not followed");
    return 0;
  }
  const std::string directory = directoryOf(data);
  locks_.waitToHold(directory);
  RecordFile kept(platform_);
  bool writable = false;
  IoError error = kept.openForReading(original, entry.beta1.length, writable);
  if (error == kFileNotFound) return 0;  // another restore took it meanwhile
  std::string why = error == kAccessDenied ? "not a regular file" : "";
  if (why.empty()) mustSucceed(platform_, error, {original, "open"});
  if (!why.empty() || !restorable(entry, kept, why)) {
    console_.note(original + ": " + why + ": not restored; " + data + " is left as it is");
    return -1;
  }
  mustSucceed(platform_, kept.close(), {original, "close"});
  console_.status("Restoring " + std::string(entry.name));
  FileState now;
  error = platform_.fileStateOf(data, now);
  if (error != kFileNotFound) mustSucceed(platform_, error, {data, "look up"});
  const bool present = error == kOk;
  if (present && now.sameFile(kept.openedState())) {
    // A second name of the data file itself, left by a run that stopped
    // just before its rename: the data file is the original already.
    mustSucceed(platform_, platform_.remove(original), {original, "remove"});
  } else if (present && !platform_.renamesOver()) {
    // The converted file steps aside under the backup name until the
    // original bears the data file's name (recoverBackup() finishes a
    // stop between the steps).
    const std::string aside = pathBeside(data, entry.backupFileName);
    mustSucceed(platform_, platform_.rename(data, aside), {data, "rename to " + aside});
    mustSucceed(platform_, platform_.syncDirectory(directory), {data, "sync its directory"});
    mustSucceed(platform_, platform_.rename(original, data), {original, "rename to " + data});
    mustSucceed(platform_, platform_.syncDirectory(directory), {data, "sync its directory"});
    mustSucceed(platform_, platform_.remove(aside), {aside, "remove"});
    return 1;
  } else {
    mustSucceed(platform_, platform_.rename(original, data), {original, "rename to " + data});
  }
  mustSucceed(platform_, platform_.syncDirectory(directory), {data, "sync its directory"});
  return 1;
}

std::string ConversionRun::keptOriginalOutlook(const FileConversion& entry) {
  std::string data;
  std::string original;
  std::string refusal;
  if (!locateKeptOriginal(platform_, entry, data, original, refusal)) return {};
  RecordFile kept(platform_);
  bool writable = false;
  const IoError error = kept.openForReading(original, entry.beta1.length, writable);
  if (error == kFileNotFound) return {};
  std::string why = error == kOk ? "" : "can't be opened";
  if (error == kOk && restorable(entry, kept, why)) {
    return original + ": " + std::to_string(kept.openedState().length) +
           " bytes, a Beta 1 original: --restore would put it back as " + data +
           ", losing what was changed in Beta 2 since";
  }
  return original + ": " + why + ": --restore would refuse it";
}

}  // namespace b1tob2
