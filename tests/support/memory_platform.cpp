#include "support/memory_platform.h"

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include <pthread.h>

#include "support/test_platform.h"

namespace b1tob2::test {
namespace {

// What of an unsynced write reaches the disk.
enum Choice : unsigned { kLost = 0, kKept = 1, kFirstPart = 2, kLastPart = 3 };

// Out of order, every subset of this many unsynced directory changes is
// tried; more are tried in order only.
constexpr std::size_t kMaxChangesOutOfOrder = 10;

// The block boundary nearest the middle of `write` strictly inside it, or 0
// when the write lies within one block.
std::uint64_t splitOf(std::uint64_t offset, std::size_t size) {
  const std::uint64_t end = offset + size;
  std::uint64_t boundary = (offset + size / 2) / MemoryPlatform::kBlockSize * MemoryPlatform::kBlockSize;
  if (boundary <= offset) boundary += MemoryPlatform::kBlockSize;
  return boundary < end ? boundary : 0;
}

// Stores bytes [from, to) of a write at `offset` into `image`, growing it
// (with zeros in any hole) as a file grows.
void store(Bytes& image, std::uint64_t offset, const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
  if (image.size() < to) image.resize(static_cast<std::size_t>(to));
  std::memcpy(image.data() + from, bytes.data() + (from - offset), static_cast<std::size_t>(to - from));
}

}  // namespace

std::uint64_t MemoryPlatform::newFileNumber() {
  // One count for every memory disk of the process: a file new to a disk
  // made from another's crash state never takes the number of one it holds.
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

MemoryPlatform::MemoryPlatform(const DiskState& disk) : owner_(std::this_thread::get_id()) {
  std::map<std::size_t, std::size_t> linked;  // linked number to inode
  for (const auto& [name, file] : disk) {
    if (const auto same = linked.find(file.linked); file.linked != 0 && same != linked.end()) {
      entries_[name] = same->second;
      continue;
    }
    if (file.linked != 0) linked[file.linked] = inodes_.size();
    Inode inode;
    inode.data = inode.durableData = file.bytes;
    inode.mode = inode.durableMode = file.mode;
    inode.modified = inode.changed = tick();
    if (file.modified != 0) inode.modified = file.modified;
    inode.number = file.number != 0 ? file.number : newFileNumber();
    entries_[name] = inodes_.size();
    inodes_.push_back(std::move(inode));
  }
  durableEntries_ = entries_;
}

std::unique_lock<std::recursive_mutex> MemoryPlatform::callGuard() {
  CallLock& state = *lock_.state;
  std::unique_lock lock(state.mutex);
  if (std::this_thread::get_id() == owner_) {
    state.threadEnded.wait(lock, [&state] { return state.awaitedThreads == 0; });
    return lock;
  }
  // Told apart when the thread ends, once per thread: by a key of the
  // thread library, whose destructors run on every host (MinGW destroys a
  // C++ thread_local object after its storage is gone).
  static const pthread_key_t departure = [] {
    pthread_key_t key{};
    pthread_key_create(&key, [](void* value) {
      const std::unique_ptr<std::shared_ptr<CallLock>> ended(static_cast<std::shared_ptr<CallLock>*>(value));
      const std::lock_guard guard((*ended)->mutex);
      --(*ended)->awaitedThreads;
      (*ended)->threadEnded.notify_all();
    });
    return key;
  }();
  if (pthread_getspecific(departure) == nullptr) {
    pthread_setspecific(departure, new std::shared_ptr<CallLock>(lock_.state));
  }
  return lock;
}

void MemoryPlatform::holdEndingSignals(bool held) {
  if (held) return;
  const std::lock_guard guard(lock_.state->mutex);
  ++lock_.state->awaitedThreads;
}

bool MemoryPlatform::powered(Op op, const std::string& name) {
  if (powerLost_) return false;
  const bool counted = powerLossOn_ && powerLossOn_->op == op && powerLossOn_->file == name;
  if (++operations_ == powerLossAt_ || (counted && ++powerLossCount_ == powerLossOn_->nth)) {
    --operations_;
    powerLost_ = true;
    return false;
  }
  log_.push_back({op, name});
  return true;
}

IoError MemoryPlatform::begin(Op op, OsHandle directory, const std::string& name) {
  if (!powered(op, name)) return kGeneralFailure;
  return directory == kDirectory ? kOk : kInvalidHandle;
}

std::string MemoryPlatform::nameOf(OsHandle handle) const {
  if (handle == kDirectory) return ".";
  const auto found = handles_.find(handle);
  return found == handles_.end() ? std::string() : found->second.name;
}

MemoryPlatform::OpenFile* MemoryPlatform::openFile(OsHandle handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

OsHandle MemoryPlatform::open(std::size_t inode, bool lock, const std::string& name) {
  const OsHandle handle = nextHandle_++;
  handles_[handle] = OpenFile{inode, lock, name};
  return handle;
}

void MemoryPlatform::change(DirectoryChange change) {
  inodes_[change.inode].changed = tick();
  unsyncedChanges_.push_back(std::move(change));
}

IoError MemoryPlatform::openWorkingDirectory(OsHandle& directory) {
  const auto guard = callGuard();
  if (!powered(Op::kOpenDirectory, ".")) return kGeneralFailure;
  directory = kDirectory;
  return kOk;
}

IoError MemoryPlatform::closeDirectory(OsHandle directory) {
  const auto guard = callGuard();
  if (!powered(Op::kCloseDirectory, nameOf(directory))) return kGeneralFailure;
  return directory == kDirectory ? kOk : kInvalidHandle;
}

IoError MemoryPlatform::openExisting(OsHandle directory, const std::string& name, OsHandle& handle) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kOpen, directory, name); error != kOk) return error;
  const auto found = entries_.find(name);
  if (found == entries_.end()) return kFileNotFound;
  if ((inodes_[found->second].mode & 0222) == 0) return kAccessDenied;
  handle = open(found->second, false, name);
  return kOk;
}

IoError MemoryPlatform::openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kOpenForReading, directory, name); error != kOk) return error;
  const auto found = entries_.find(name);
  if (found == entries_.end()) return kFileNotFound;
  writable = (inodes_[found->second].mode & 0222) != 0;
  handle = open(found->second, false, name);
  return kOk;
}

IoError MemoryPlatform::create(OsHandle directory, const std::string& name, OsHandle& handle) {
  return createFile(directory, name, 0600, handle);
}

IoError MemoryPlatform::createFile(OsHandle directory, const std::string& name, unsigned mode, OsHandle& handle) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kCreate, directory, name); error != kOk) return error;
  if (entries_.contains(name)) return ioErrorFromErrno(EEXIST, Direction::kWrite);
  Inode inode;
  // The new file's attributes reach the disk with its directory entry.
  inode.mode = inode.durableMode = mode;
  inode.modified = tick();
  inode.number = newFileNumber();
  entries_[name] = inodes_.size();
  inodes_.push_back(std::move(inode));
  change({DirectoryChange::Kind::kCreate, name, {}, inodes_.size() - 1});
  handle = open(inodes_.size() - 1, false, name);
  return kOk;
}

IoError MemoryPlatform::read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                             std::size_t& got) {
  const auto guard = callGuard();
  if (!powered(Op::kRead, nameOf(handle))) return kGeneralFailure;
  const OpenFile* file = openFile(handle);
  if (file == nullptr) return kInvalidHandle;
  const Bytes& bytes = inodes_[file->inode].data;
  got = offset >= bytes.size() ? 0 : std::min<std::size_t>(size, static_cast<std::size_t>(bytes.size() - offset));
  if (got > 0) std::memcpy(data, bytes.data() + offset, got);
  return kOk;
}

IoError MemoryPlatform::write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                              std::size_t& put) {
  const auto guard = callGuard();
  if (!powered(Op::kWrite, nameOf(handle))) return kGeneralFailure;
  const OpenFile* file = openFile(handle);
  if (file == nullptr) return kInvalidHandle;
  Inode& inode = inodes_[file->inode];
  Write written{offset, Bytes(data, data + size)};
  store(inode.data, offset, written.bytes, offset, offset + size);
  inode.unsynced.push_back(std::move(written));
  inode.modified = inode.changed = tick();
  put = size;
  return kOk;
}

IoError MemoryPlatform::fileState(OsHandle handle, FileState& state) {
  const auto guard = callGuard();
  if (!powered(Op::kState, nameOf(handle))) return kGeneralFailure;
  if (handle == kDirectory) {
    state = FileState{.device = 1, .file = kDirectoryFile};
    return kOk;
  }
  const OpenFile* file = openFile(handle);
  if (file == nullptr) return kInvalidHandle;
  const Inode& inode = inodes_[file->inode];
  state = FileState{1, inode.number, inode.data.size(), inode.modified, inode.changed};
  return kOk;
}

IoError MemoryPlatform::fileStateOf(OsHandle directory, const std::string& name, FileState& state) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kStateOf, directory, name); error != kOk) return error;
  const auto found = entries_.find(name);
  if (found == entries_.end()) return kFileNotFound;
  const Inode& inode = inodes_[found->second];
  state = FileState{1, inode.number, inode.data.size(), inode.modified, inode.changed};
  return kOk;
}

IoError MemoryPlatform::createLock(OsHandle directory, const std::string& name, OsHandle& lock) {
  const auto guard = callGuard();
  if (const IoError error = createFile(directory, name, 0644, lock); error != kOk) return error;
  handles_[lock].lock = true;
  inodes_[handles_[lock].inode].locked = true;
  return kOk;
}

IoError MemoryPlatform::lockHeld(OsHandle directory, const std::string& name, bool& held) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kLockHeld, directory, name); error != kOk) return error;
  const auto found = entries_.find(name);
  if (found == entries_.end()) return kFileNotFound;
  held = inodes_[found->second].locked;
  return kOk;
}

IoError MemoryPlatform::closeInBackground(OsHandle handle) {
  const auto guard = callGuard();
  return close(handle);
}

IoError MemoryPlatform::sync(OsHandle handle) {
  const auto guard = callGuard();
  if (!powered(Op::kSync, nameOf(handle))) return kGeneralFailure;
  const OpenFile* file = openFile(handle);
  if (file == nullptr) return kInvalidHandle;
  Inode& inode = inodes_[file->inode];
  inode.durableData = inode.data;
  inode.durableMode = inode.mode;
  inode.unsynced.clear();
  return kOk;
}

IoError MemoryPlatform::copyAttributes(OsHandle source, OsHandle target, std::string&) {
  const auto guard = callGuard();
  if (!powered(Op::kCopyAttributes, nameOf(target))) return kGeneralFailure;
  const OpenFile* from = openFile(source);
  const OpenFile* to = openFile(target);
  if (from == nullptr || to == nullptr) return kInvalidHandle;
  inodes_[to->inode].mode = inodes_[from->inode].mode;
  inodes_[to->inode].changed = tick();
  return kOk;
}

IoError MemoryPlatform::copyExtendedAttributes(OsHandle source, OsHandle target, std::string&) {
  const auto guard = callGuard();
  if (!powered(Op::kCopyExtendedAttributes, nameOf(target))) return kGeneralFailure;
  if (openFile(source) == nullptr || openFile(target) == nullptr) return kInvalidHandle;
  return kOk;
}

IoError MemoryPlatform::ownerKeepable(OsHandle source, bool& keepable, std::string&) {
  const auto guard = callGuard();
  if (!powered(Op::kOwnerKeepable, nameOf(source))) return kGeneralFailure;
  if (openFile(source) == nullptr) return kInvalidHandle;
  keepable = true;
  return kOk;
}

IoError MemoryPlatform::close(OsHandle handle) {
  const auto guard = callGuard();
  if (!powered(Op::kClose, nameOf(handle))) return kGeneralFailure;
  const OpenFile* file = openFile(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->lock) inodes_[file->inode].locked = false;
  handles_.erase(handle);
  return kOk;
}

IoError MemoryPlatform::remove(OsHandle directory, const std::string& name) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kRemove, directory, name); error != kOk) return error;
  const auto found = entries_.find(name);
  if (found == entries_.end()) return kFileNotFound;
  const std::size_t inode = found->second;
  entries_.erase(found);
  change({DirectoryChange::Kind::kRemove, name, {}, inode});
  return kOk;
}

IoError MemoryPlatform::rename(OsHandle directory, const std::string& from, const std::string& to) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kRename, directory, from); error != kOk) return error;
  const auto found = entries_.find(from);
  if (found == entries_.end()) return kFileNotFound;
  if (from == to) return kOk;
  const std::size_t inode = found->second;
  entries_.erase(found);
  if (const auto replaced = entries_.find(to); replaced != entries_.end()) {
    inodes_[replaced->second].changed = tick();  // it lost a name
  }
  entries_[to] = inode;
  change({DirectoryChange::Kind::kRename, from, to, inode});
  return kOk;
}

IoError MemoryPlatform::syncDirectory(OsHandle directory) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kSyncDirectory, directory, nameOf(directory)); error != kOk) return error;
  durableEntries_ = entries_;
  unsyncedChanges_.clear();
  return kOk;
}

IoError MemoryPlatform::link(OsHandle directory, const std::string& existing, const std::string& newName,
                             bool& linked) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kLink, directory, existing); error != kOk) return error;
  const auto found = entries_.find(existing);
  if (found == entries_.end()) return kFileNotFound;
  linked = !linksRefused_;
  if (!linked) return kOk;
  if (entries_.contains(newName)) return ioErrorFromErrno(EEXIST, Direction::kWrite);
  entries_[newName] = found->second;
  change({DirectoryChange::Kind::kCreate, newName, {}, found->second});
  return kOk;
}

IoError MemoryPlatform::lookUp(OsHandle directory, const std::string& name, bool& exists) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kLookup, directory, name); error != kOk) return error;
  exists = entries_.contains(name);
  return kOk;
}

IoError MemoryPlatform::listDirectory(OsHandle directory, std::vector<std::string>& names) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kLookup, directory, nameOf(directory)); error != kOk) return error;
  names.clear();
  for (const auto& entry : entries_) names.push_back(entry.first);
  return kOk;
}

IoError MemoryPlatform::isLocalFileSystem(OsHandle directory, bool& local) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kFileSystem, directory, nameOf(directory)); error != kOk) return error;
  local = true;
  return kOk;
}

IoError MemoryPlatform::freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kFreeSpace, directory, nameOf(directory)); error != kOk) return error;
  bytes = std::uint64_t{1} << 40;
  unit = kBlockSize;
  return kOk;
}

IoError MemoryPlatform::entryRefusal(OsHandle directory, const std::string&, IoError& refusal) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kEntryRefusal, directory, std::string()); error != kOk) return error;
  refusal = kOk;
  return kOk;
}

IoError MemoryPlatform::resolveLinks(OsHandle directory, const std::string& name, OsHandle& target,
                                     std::string& targetName, std::string& path, std::string&) {
  const auto guard = callGuard();
  if (const IoError error = begin(Op::kLookup, directory, name); error != kOk) return error;
  target = kNoHandle;  // there are no links
  targetName = name;
  path = name;
  return kOk;
}

IoError MemoryPlatform::writeConsole(const char* data, std::size_t size, std::size_t& put) {
  const auto guard = callGuard();
  if (!powered(Op::kConsole, std::string())) return kGeneralFailure;
  console_.append(data, size);
  put = size;
  return kOk;
}

IoError MemoryPlatform::writeStandardError(const char* data, std::size_t size, std::size_t& put) {
  const auto guard = callGuard();
  if (!powered(Op::kStandardError, std::string())) return kGeneralFailure;
  standardError_.append(data, size);
  put = size;
  return kOk;
}

void MemoryPlatform::exitProcess(int status) { throw ProcessExit{status}; }

std::size_t MemoryPlatform::linkedIn(const Entries& entries, std::size_t inode) {
  const auto names = std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second == inode; });
  return names > 1 ? inode + 1 : 0;
}

DiskState MemoryPlatform::cached() const {
  DiskState state;
  for (const auto& [name, inode] : entries_) {
    state[name] = {inodes_[inode].data, inodes_[inode].mode, linkedIn(entries_, inode), inodes_[inode].number,
                   inodes_[inode].modified};
  }
  return state;
}

DiskState MemoryPlatform::durable() const {
  DiskState state;
  for (const auto& [name, inode] : durableEntries_) {
    state[name] = {inodes_[inode].durableData, inodes_[inode].durableMode, linkedIn(durableEntries_, inode),
                   inodes_[inode].number, inodes_[inode].modified};
  }
  return state;
}

bool MemoryPlatform::apply(Entries& entries, const DirectoryChange& change) {
  const auto found = entries.find(change.name);
  if (change.kind == DirectoryChange::Kind::kCreate) {
    if (found != entries.end()) return false;
    entries[change.name] = change.inode;
    return true;
  }
  if (found == entries.end() || found->second != change.inode) return false;
  entries.erase(found);
  if (change.kind == DirectoryChange::Kind::kRename) entries[change.to] = change.inode;
  return true;
}

std::vector<MemoryPlatform::Entries> MemoryPlatform::crashDirectories() const {
  std::vector<Entries> directories;
  const auto add = [&](const Entries& entries) {
    if (std::find(directories.begin(), directories.end(), entries) == directories.end()) {
      directories.push_back(entries);
    }
  };
  add(durableEntries_);
  add(entries_);
  Entries prefix = durableEntries_;
  for (const DirectoryChange& change : unsyncedChanges_) {
    apply(prefix, change);
    add(prefix);
  }
  const std::size_t count = unsyncedChanges_.size();
  if (count > kMaxChangesOutOfOrder) return directories;
  for (std::size_t subset = 1; subset + 1 < (std::size_t{1} << count); ++subset) {
    Entries entries = durableEntries_;
    bool possible = true;
    for (std::size_t i = 0; i < count && possible; ++i) {
      if ((subset >> i) & 1) possible = apply(entries, unsyncedChanges_[i]);
    }
    if (possible) add(entries);
  }
  return directories;
}

std::vector<DiskState> MemoryPlatform::crashFiles(const Entries& entries, std::size_t limit) const {
  // One choice per unsynced write of each file, and one for its attributes
  // where they differ from the disk's.
  constexpr std::size_t kAttributes = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t inode;
    std::size_t write;  // kAttributes for the attributes
    unsigned choices;
  };
  std::vector<Slot> slots;
  std::set<std::size_t> seen;
  for (const auto& entry : entries) {
    const std::size_t id = entry.second;
    if (!seen.insert(id).second) continue;
    const Inode& inode = inodes_[id];
    for (std::size_t w = 0; w < inode.unsynced.size(); ++w) {
      const Write& write = inode.unsynced[w];
      slots.push_back({id, w, splitOf(write.offset, write.bytes.size()) != 0 ? 4u : 2u});
    }
    if (inode.mode != inode.durableMode) slots.push_back({id, kAttributes, 2});
  }

  // Everything lost, everything kept, then a spread over all combinations.
  std::size_t total = 1;
  for (const Slot& slot : slots) total = std::min<std::size_t>(total * slot.choices, std::size_t{1} << 30);
  std::vector<std::vector<unsigned>> combinations = {std::vector<unsigned>(slots.size(), kLost),
                                                     std::vector<unsigned>(slots.size(), kKept)};
  const std::size_t samples = std::min(total, std::max<std::size_t>(limit, 2));
  for (std::size_t i = 0; i < samples; ++i) {
    std::size_t index = samples == 1 ? 0 : i * (total - 1) / (samples - 1);
    std::vector<unsigned> digits;
    for (const Slot& slot : slots) {
      digits.push_back(static_cast<unsigned>(index % slot.choices));
      index /= slot.choices;
    }
    combinations.push_back(std::move(digits));
  }

  std::vector<DiskState> states;
  for (const std::vector<unsigned>& digits : combinations) {
    DiskState state;
    for (const auto& [name, id] : entries) {
      const Inode& inode = inodes_[id];
      DiskFile file{inode.durableData, inode.durableMode, linkedIn(entries, id), inode.number, inode.modified};
      for (std::size_t s = 0; s < slots.size(); ++s) {
        if (slots[s].inode != id || digits[s] == kLost) continue;
        if (slots[s].write == kAttributes) {
          file.mode = inode.mode;
          continue;
        }
        const Write& write = inode.unsynced[slots[s].write];
        const std::uint64_t end = write.offset + write.bytes.size();
        const std::uint64_t split = splitOf(write.offset, write.bytes.size());
        const std::uint64_t from = digits[s] == kLastPart ? split : write.offset;
        const std::uint64_t to = digits[s] == kFirstPart ? split : end;
        store(file.bytes, write.offset, write.bytes, from, to);
      }
      state[name] = std::move(file);
    }
    if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(std::move(state));
  }
  return states;
}

std::vector<DiskState> MemoryPlatform::crashStates(std::size_t limit) const {
  const std::vector<Entries> directories = crashDirectories();
  const std::size_t perDirectory = std::max<std::size_t>(2, limit / directories.size());
  std::vector<DiskState> states;
  for (const Entries& entries : directories) {
    for (DiskState& state : crashFiles(entries, perDirectory)) {
      if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(std::move(state));
    }
  }
  return states;
}

}  // namespace b1tob2::test
