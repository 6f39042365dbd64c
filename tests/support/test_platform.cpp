#include "support/test_platform.h"

#include <utility>

namespace b1tob2::test {
namespace {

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
  injected_ = fault_->error;
  return fault_->error == kOk ? Outcome::kShort : Outcome::kFail;
}

void TestPlatform::opened(OsHandle handle) {
  log_.back().handle = handle;
  handleNames_[handle] = log_.back().name;
}

std::string TestPlatform::nameOf(OsHandle handle) const {
  const auto found = handleNames_.find(handle);
  return found == handleNames_.end() ? std::string() : found->second;
}

// The usual shape of an operation that has no short form: fail or pass on.
#define B1TOB2_FAULT_POINT(...)             \
  const std::lock_guard guard(lock_.mutex); \
  if (next(LoggedOp{__VA_ARGS__}) == Outcome::kFail) return fault_->error

IoError TestPlatform::openExisting(const std::string& name, OsHandle& handle) {
  B1TOB2_FAULT_POINT(.op = Op::kOpen, .name = name);
  const IoError error = host_.openExisting(name, handle);
  if (error == kOk) opened(handle);
  return error;
}

IoError TestPlatform::openForReading(const std::string& name, OsHandle& handle, bool& writable) {
  B1TOB2_FAULT_POINT(.op = Op::kOpenForReading, .name = name);
  const IoError error = host_.openForReading(name, handle, writable);
  if (error == kOk) opened(handle);
  return error;
}

IoError TestPlatform::create(const std::string& name, OsHandle& handle) {
  B1TOB2_FAULT_POINT(.op = Op::kCreate, .name = name);
  const IoError error = host_.create(name, handle);
  if (error == kOk) opened(handle);
  return error;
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

IoError TestPlatform::fileStateOf(const std::string& name, FileState& state) {
  B1TOB2_FAULT_POINT(.op = Op::kStateOf, .name = name);
  return host_.fileStateOf(name, state);
}

IoError TestPlatform::createLock(const std::string& name, OsHandle& lock) {
  B1TOB2_FAULT_POINT(.op = Op::kCreateLock, .name = name);
  const IoError error = host_.createLock(name, lock);
  if (error == kOk) opened(lock);
  return error;
}

IoError TestPlatform::lockHeld(const std::string& name, bool& held) {
  B1TOB2_FAULT_POINT(.op = Op::kLockHeld, .name = name);
  return host_.lockHeld(name, held);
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

IoError TestPlatform::remove(const std::string& name) {
  B1TOB2_FAULT_POINT(.op = Op::kRemove, .name = name);
  return host_.remove(name);
}

IoError TestPlatform::rename(const std::string& from, const std::string& to) {
  B1TOB2_FAULT_POINT(.op = Op::kRename, .name = from, .other = to);
  // As on DOS: no rename onto an existing name.
  bool exists = false;
  if (!renamesOver_ && (host_.lookUp(to, exists) != kOk || exists)) return kAccessDenied;
  const IoError error = host_.rename(from, to);
  if (error == kOk) {
    for (auto& [handle, name] : handleNames_) {
      if (name == from) name = to;
    }
  }
  return error;
}

IoError TestPlatform::syncDirectory(const std::string& name) {
  B1TOB2_FAULT_POINT(.op = Op::kSyncDirectory, .name = name);
  return host_.syncDirectory(name);
}

IoError TestPlatform::link(const std::string& existing, const std::string& newName, bool& linked) {
  B1TOB2_FAULT_POINT(.op = Op::kLink, .name = existing, .other = newName);
  if (!linksRefused_ && renamesOver_) return host_.link(existing, newName, linked);
  linked = false;
  return kOk;
}

IoError TestPlatform::lookUp(const std::string& name, bool& exists) {
  B1TOB2_FAULT_POINT(.op = Op::kLookup, .name = name);
  return host_.lookUp(name, exists);
}

IoError TestPlatform::listWorkingDirectory(std::vector<std::string>& names) {
  B1TOB2_FAULT_POINT(.op = Op::kLookup, .name = ".");
  return host_.listWorkingDirectory(names);
}

IoError TestPlatform::isLocalFileSystem(const std::string& name, bool& local) {
  B1TOB2_FAULT_POINT(.op = Op::kFileSystem, .name = name);
  return host_.isLocalFileSystem(name, local);
}

IoError TestPlatform::freeSpace(const std::string& name, std::uint64_t& bytes, std::uint64_t& unit) {
  B1TOB2_FAULT_POINT(.op = Op::kFreeSpace, .name = name);
  return host_.freeSpace(name, bytes, unit);
}

IoError TestPlatform::entryRefusal(const std::string& name, IoError& refusal) {
  B1TOB2_FAULT_POINT(.op = Op::kEntryRefusal, .name = name);
  return host_.entryRefusal(name, refusal);
}

IoError TestPlatform::changeDirectory(const std::string& name) {
  B1TOB2_FAULT_POINT(.op = Op::kChangeDirectory, .name = name);
  return host_.changeDirectory(name);
}

IoError TestPlatform::resolveLinks(const std::string& name, std::string& path, std::string& refusal) {
  B1TOB2_FAULT_POINT(.op = Op::kLookup, .name = name);
  return host_.resolveLinks(name, path, refusal);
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
