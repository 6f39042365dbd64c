#include "run/stop_registry.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "io/record_file.h"
#include "run/directory_locks.h"

namespace b1tob2 {
namespace {

// The registry every stop clears now; nullptr: none.
StopRegistry* live = nullptr;

// Makes `entry` the entry `name` of `directory`.
void setEntry(DirectoryEntry& entry, OsHandle directory, std::string_view name) {
  entry.directory = directory;
  entry.name = name;
}

}  // namespace

StopRegistry::StopRegistry(Platform& platform) : platform_(platform), outer_(std::exchange(live, this)) {}

StopRegistry::~StopRegistry() {
  if (forgetNames() || lockFileCount_ != 0) {
    lockFileCount_ = 0;
    arm();
  }
  live = outer_;
}

void StopRegistry::nameCleared(std::size_t slot, OsHandle directory, std::string_view name) {
  setEntry(names_[slot], directory, name);
  arm();
}

void StopRegistry::own(std::size_t slot, RecordFile& file) {
  temporaries_[slot] = &file;
  nameCleared(slot, file.directory().handle(), file.entryName());
}

void StopRegistry::disown(std::size_t slot) {
  temporaries_[slot] = nullptr;
  nameCleared(slot, kNoHandle, {});
}

void StopRegistry::release() {
  temporaries_ = {};
  (void)forgetNames();
  arm();
}

void StopRegistry::lockFiles(std::span<const OsHandle> directories, StopCleanup& locks) {
  locks_ = &locks;
  lockFileCount_ = directories.size();
  std::copy(directories.begin(), directories.end(), lockDirectories_.begin());
  arm();
}

void StopRegistry::clearOnStop() noexcept {
  StopRegistry* const registry = std::exchange(live, nullptr);
  if (registry == nullptr) return;
#if B1TOB2_PASS_AHEAD
  // Nothing writes a temporary file any more once the worker has ended.
  if (StopWorker* const worker = std::exchange(registry->worker_, nullptr)) worker->halt();
#endif
  // Closed before it goes: DOS must not delete a file that is open.
  for (RecordFile*& slot : registry->temporaries_) {
    if (RecordFile* const temporary = std::exchange(slot, nullptr)) temporary->discard();
  }
  // Nothing of the run stands under a temporary name now, even after a
  // create that failed once the name was clear.
  if (registry->forgetNames()) registry->arm();
  if (StopCleanup* const locks = std::exchange(registry->locks_, nullptr)) locks->beforeExit();
}

bool StopRegistry::forgetNames() {
  bool named = false;
  for (DirectoryEntry& entry : names_) {
    named = named || !entry.name.empty();
    entry.name.clear();
  }
  return named;
}

void StopRegistry::arm() const {
  std::size_t count = lockFileCount_;
  for (const DirectoryEntry& entry : names_) count += entry.name.empty() ? 0u : 1u;
  std::vector<DirectoryEntry> entries(count);
  std::size_t next = 0;
  for (const DirectoryEntry& entry : names_) {
    if (!entry.name.empty()) entries[next++] = entry;
  }
  for (std::size_t i = 0; i < lockFileCount_; ++i) setEntry(entries[next++], lockDirectories_[i], kLockFileName);
  platform_.removeOnInterrupt(entries);
}

}  // namespace b1tob2
