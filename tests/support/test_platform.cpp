#include "support/test_platform.h"

#include <utility>

#include "io/paths.h"

namespace b1tob2::test {
namespace {

// The path `relative` (of a file or directory) as it is seen from the
// directory the log names `base`: the working directory's paths as they are.
std::string joined(const std::string& base, const std::string& relative) {
  if (relative == ".") return base;
  if (base == "." || relative.starts_with('/')) return relative;
  return base.ends_with('/') ? base + relative : base + '/' + relative;
}

// Process numbers no process of this machine has (above the largest
// Linux allows), one for each platform made.
std::uint32_t nextProcessId() {
  static std::uint32_t next = 1u << 23;
  return next++;
}

}  // namespace

TestPlatform::TestPlatform(bool utf8) : utf8_(utf8), processId_(nextProcessId()) {}

TestPlatform::Outcome TestPlatform::next(LoggedOp op) {
  ++operations_;
  const std::size_t count = ++counts_[static_cast<int>(op.op)];
  bool hit = false;
  if (fault_ && !fault_->file.empty()) {
    const bool counted = (!fault_->op || *fault_->op == op.op) && op.name == fault_->file;
    hit = counted && ++fileCount_ == fault_->nth;
  } else if (fault_) {
    hit = fault_->op ? (*fault_->op == op.op && fault_->nth == count) : fault_->nth == operations_;
  }
  log_.push_back(std::move(op));
  if (!hit) return Outcome::kPass;
  hitAt_ = log_.size() - 1;
  if (fault_->act) {
    fault_->act();
    return Outcome::kPass;
  }
  injected_ = fault_->error;
  return fault_->error == kOk ? Outcome::kShort : Outcome::kFail;
}

void TestPlatform::opened(OsHandle handle) {
  log_.back().handle = handle;
  handleNames_[handle] = log_.back().name;
}

std::string TestPlatform::nameOf(OsHandle handle) const {
  if (const auto file = handleNames_.find(handle); file != handleNames_.end()) return file->second;
  const auto directory = directories_.find(handle);
  return directory == directories_.end() ? std::string() : directory->second;
}

std::string TestPlatform::directoryName(OsHandle directory) const {
  const auto found = directories_.find(directory);
  return found == directories_.end() ? "." : found->second;
}

std::string TestPlatform::pathIn(OsHandle directory, const std::string& name) const {
  return joined(directoryName(directory), name);
}

// The usual shape of an operation that has no short form: fail or pass on.
#define B1TOB2_FAULT_POINT(...)             \
  const std::lock_guard guard(lock_.mutex); \
  if (next(LoggedOp{__VA_ARGS__}) == Outcome::kFail) return fault_->error

IoError TestPlatform::openWorkingDirectory(OsHandle& directory) {
  B1TOB2_FAULT_POINT(.op = Op::kOpenDirectory, .name = ".");
  const IoError error = host_.openWorkingDirectory(directory);
  if (error == kOk) {
    log_.back().handle = directory;
    directories_.insert_or_assign(directory, std::string(1, '.'));
  }
  return error;
}

IoError TestPlatform::closeDirectory(OsHandle directory) {
  const std::lock_guard guard(lock_.mutex);
  const Outcome outcome = next(LoggedOp{.op = Op::kCloseDirectory, .name = nameOf(directory), .handle = directory});
  directories_.erase(directory);
  const IoError error = host_.closeDirectory(directory);  // a failed release still releases
  return outcome == Outcome::kFail ? fault_->error : error;
}

IoError TestPlatform::resolveLinks(OsHandle directory, const std::string& name, OsHandle& target,
                                   std::string& targetName, std::string& path, std::string& refusal) {
  B1TOB2_FAULT_POINT(.op = Op::kLookup, .name = pathIn(directory, name));
  const IoError error = host_.resolveLinks(directory, name, target, targetName, path, refusal);
  if (error == kOk && target != kNoHandle) {
    log_.back().handle = target;
    directories_[target] = joined(directoryName(directory), directoryOf(path));
  }
  return error;
}

IoError TestPlatform::listDirectory(OsHandle directory, std::vector<std::string>& names) {
  B1TOB2_FAULT_POINT(.op = Op::kLookup, .name = directoryName(directory), .handle = directory);
  return host_.listDirectory(directory, names);
}

IoError TestPlatform::syncDirectory(OsHandle directory) {
  B1TOB2_FAULT_POINT(.op = Op::kSyncDirectory, .name = directoryName(directory), .handle = directory);
  return host_.syncDirectory(directory);
}

IoError TestPlatform::isLocalFileSystem(OsHandle directory, bool& local) {
  B1TOB2_FAULT_POINT(.op = Op::kFileSystem, .name = directoryName(directory), .handle = directory);
  return host_.isLocalFileSystem(directory, local);
}

IoError TestPlatform::freeSpace(OsHandle directory, std::uint64_t& bytes, std::uint64_t& unit) {
  B1TOB2_FAULT_POINT(.op = Op::kFreeSpace, .name = directoryName(directory), .handle = directory);
  return host_.freeSpace(directory, bytes, unit);
}

IoError TestPlatform::changeDirectory(const std::string& name) {
  B1TOB2_FAULT_POINT(.op = Op::kChangeDirectory, .name = name);
  return host_.changeDirectory(name);
}

IoError TestPlatform::openExisting(OsHandle directory, const std::string& name, OsHandle& handle) {
  B1TOB2_FAULT_POINT(.op = Op::kOpen, .name = pathIn(directory, name));
  const IoError error = host_.openExisting(directory, name, handle);
  if (error == kOk) opened(handle);
  return error;
}

IoError TestPlatform::openForReading(OsHandle directory, const std::string& name, OsHandle& handle, bool& writable) {
  B1TOB2_FAULT_POINT(.op = Op::kOpenForReading, .name = pathIn(directory, name));
  const IoError error = host_.openForReading(directory, name, handle, writable);
  if (error == kOk) opened(handle);
  return error;
}

IoError TestPlatform::create(OsHandle directory, const std::string& name, OsHandle& handle) {
  B1TOB2_FAULT_POINT(.op = Op::kCreate, .name = pathIn(directory, name));
  const IoError error = host_.create(directory, name, handle);
  if (error == kOk) opened(handle);
  return error;
}

IoError TestPlatform::fileStateOf(OsHandle directory, const std::string& name, FileState& state) {
  B1TOB2_FAULT_POINT(.op = Op::kStateOf, .name = pathIn(directory, name));
  return host_.fileStateOf(directory, name, state);
}

IoError TestPlatform::createLock(OsHandle directory, const std::string& name, OsHandle& lock) {
  B1TOB2_FAULT_POINT(.op = Op::kCreateLock, .name = pathIn(directory, name));
  const IoError error = host_.createLock(directory, name, lock);
  if (error == kOk) opened(lock);
  return error;
}

IoError TestPlatform::lockHeld(OsHandle directory, const std::string& name, bool& held) {
  B1TOB2_FAULT_POINT(.op = Op::kLockHeld, .name = pathIn(directory, name));
  return host_.lockHeld(directory, name, held);
}

IoError TestPlatform::remove(OsHandle directory, const std::string& name) {
  B1TOB2_FAULT_POINT(.op = Op::kRemove, .name = pathIn(directory, name));
  return host_.remove(directory, name);
}

IoError TestPlatform::rename(OsHandle directory, const std::string& from, const std::string& to) {
  const std::string fromPath = pathIn(directory, from);
  const std::string toPath = pathIn(directory, to);
  B1TOB2_FAULT_POINT(.op = Op::kRename, .name = fromPath, .other = toPath);
  // As on DOS: no rename onto an existing name.
  bool exists = false;
  if (!renamesOver_ && (host_.lookUp(directory, to, exists) != kOk || exists)) return kAccessDenied;
  const IoError error = host_.rename(directory, from, to);
  if (error == kOk) {
    for (auto& [handle, name] : handleNames_) {
      if (name == fromPath) name = toPath;
    }
  }
  return error;
}

IoError TestPlatform::link(OsHandle directory, const std::string& existing, const std::string& newName, bool& linked) {
  B1TOB2_FAULT_POINT(.op = Op::kLink, .name = pathIn(directory, existing), .other = pathIn(directory, newName));
  if (!linksRefused_ && renamesOver_) return host_.link(directory, existing, newName, linked);
  linked = false;
  return kOk;
}

IoError TestPlatform::lookUp(OsHandle directory, const std::string& name, bool& exists) {
  B1TOB2_FAULT_POINT(.op = Op::kLookup, .name = pathIn(directory, name));
  return host_.lookUp(directory, name, exists);
}

IoError TestPlatform::entryRefusal(OsHandle directory, const std::string& name, IoError& refusal) {
  B1TOB2_FAULT_POINT(.op = Op::kEntryRefusal, .name = pathIn(directory, name));
  return host_.entryRefusal(directory, name, refusal);
}

IoError TestPlatform::read(OsHandle handle, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                           std::size_t& got) {
  // A regular file's read stops short only at its end: no short form.
  B1TOB2_FAULT_POINT(.op = Op::kRead, .name = nameOf(handle), .handle = handle, .offset = offset, .size = size);
  return host_.read(handle, offset, data, size, got);
}

IoError TestPlatform::write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                            std::size_t& put) {
  const std::lock_guard guard(lock_.mutex);
  switch (next(LoggedOp{.op = Op::kWrite, .name = nameOf(handle), .handle = handle, .offset = offset, .size = size})) {
    case Outcome::kFail: return fault_->error;
    case Outcome::kShort: put = 0; return kOk;
    case Outcome::kPass: break;
  }
  return host_.write(handle, offset, data, size, put);
}

IoError TestPlatform::fileState(OsHandle handle, FileState& state) {
  B1TOB2_FAULT_POINT(.op = Op::kState, .name = nameOf(handle), .handle = handle);
  return host_.fileState(handle, state);
}

IoError TestPlatform::closeInBackground(OsHandle handle) {
  const std::lock_guard guard(lock_.mutex);
  const Outcome outcome = next(LoggedOp{.op = Op::kCloseInBackground, .name = nameOf(handle), .handle = handle});
  handleNames_.erase(handle);
  const IoError error = host_.closeInBackground(handle);  // a failed release still releases
  return outcome == Outcome::kFail ? fault_->error : error;
}

IoError TestPlatform::sync(OsHandle handle) {
  B1TOB2_FAULT_POINT(.op = Op::kSync, .name = nameOf(handle), .handle = handle);
  return host_.sync(handle);
}

IoError TestPlatform::copyAttributes(OsHandle source, OsHandle target, std::string& notKept) {
  B1TOB2_FAULT_POINT(.op = Op::kCopyAttributes, .name = nameOf(target), .other = nameOf(source), .handle = target);
  return host_.copyAttributes(source, target, notKept);
}

IoError TestPlatform::copyExtendedAttributes(OsHandle source, OsHandle target, std::string& notKept) {
  B1TOB2_FAULT_POINT(.op = Op::kCopyExtendedAttributes, .name = nameOf(target), .other = nameOf(source),
                     .handle = target);
  return host_.copyExtendedAttributes(source, target, notKept);
}

IoError TestPlatform::ownerKeepable(OsHandle source, bool& keepable, std::string& notKept) {
  B1TOB2_FAULT_POINT(.op = Op::kOwnerKeepable, .name = nameOf(source), .handle = source);
  return host_.ownerKeepable(source, keepable, notKept);
}

IoError TestPlatform::close(OsHandle handle) {
  const std::lock_guard guard(lock_.mutex);
  const Outcome outcome = next(LoggedOp{.op = Op::kClose, .name = nameOf(handle), .handle = handle});
  handleNames_.erase(handle);
  const IoError error = host_.close(handle);  // a failed close still releases the handle
  return outcome == Outcome::kFail ? fault_->error : error;
}

void TestPlatform::removeOnInterrupt(const std::vector<DirectoryEntry>& entries) {
  const std::lock_guard guard(lock_.mutex);
  removeOnInterrupt_ = entries;
  removeOnInterruptNames_.clear();
  for (const DirectoryEntry& entry : entries) removeOnInterruptNames_.push_back(pathIn(entry.directory, entry.name));
}

IoError TestPlatform::capture(Op op, std::string& into, const char* data, std::size_t size, std::size_t& put) {
  const std::lock_guard guard(lock_.mutex);
  switch (next(LoggedOp{.op = op, .size = size})) {
    case Outcome::kFail: return fault_->error;
    case Outcome::kShort: put = 0; return kOk;
    case Outcome::kPass: break;
  }
  into.append(data, size);
  put = size;
  return kOk;
}

IoError TestPlatform::writeConsole(const char* data, std::size_t size, std::size_t& put) {
  return capture(Op::kConsole, console_, data, size, put);
}

IoError TestPlatform::writeStandardError(const char* data, std::size_t size, std::size_t& put) {
  return capture(Op::kStandardError, standardError_, data, size, put);
}

void TestPlatform::exitProcess(int status) { throw ProcessExit{status}; }

}  // namespace b1tob2::test
