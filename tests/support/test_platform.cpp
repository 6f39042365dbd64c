#include "support/test_platform.h"

namespace b1tob2::test {

TestPlatform::Outcome TestPlatform::next(Op op) {
  ++operations_;
  const std::size_t count = ++counts_[static_cast<int>(op)];
  if (!fault_) return Outcome::kPass;
  const bool hit = fault_->op ? (*fault_->op == op && fault_->nth == count)
                              : fault_->nth == operations_;
  if (!hit) return Outcome::kPass;
  return fault_->error == kOk ? Outcome::kShort : Outcome::kFail;
}

// The usual shape of an operation that has no short form: fail or pass on.
#define B1TOB2_FAULT_POINT(op) \
  if (next(op) == Outcome::kFail) return fault_->error

IoError TestPlatform::openExisting(const std::string& name, OsHandle& handle) {
  B1TOB2_FAULT_POINT(Op::kOpen);
  return host_.openExisting(name, handle);
}

IoError TestPlatform::openForReading(const std::string& name, OsHandle& handle, bool& writable) {
  B1TOB2_FAULT_POINT(Op::kOpenForReading);
  return host_.openForReading(name, handle, writable);
}

IoError TestPlatform::create(const std::string& name, OsHandle& handle) {
  B1TOB2_FAULT_POINT(Op::kCreate);
  return host_.create(name, handle);
}

IoError TestPlatform::read(OsHandle handle, std::uint64_t offset, std::uint8_t* data,
                           std::size_t size, std::size_t& got) {
  // A regular file's read stops short only at its end: no short form.
  B1TOB2_FAULT_POINT(Op::kRead);
  return host_.read(handle, offset, data, size, got);
}

IoError TestPlatform::write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t size, std::size_t& put) {
  switch (next(Op::kWrite)) {
    case Outcome::kFail: return fault_->error;
    case Outcome::kShort: put = 0; return kOk;
    case Outcome::kPass: break;
  }
  return host_.write(handle, offset, data, size, put);
}

IoError TestPlatform::fileState(OsHandle handle, FileState& state) {
  B1TOB2_FAULT_POINT(Op::kState);
  return host_.fileState(handle, state);
}

IoError TestPlatform::fileStateOf(const std::string& name, FileState& state) {
  B1TOB2_FAULT_POINT(Op::kStateOf);
  return host_.fileStateOf(name, state);
}

IoError TestPlatform::lockFile(const std::string& name, OsHandle& lock) {
  B1TOB2_FAULT_POINT(Op::kLock);
  return host_.lockFile(name, lock);
}

IoError TestPlatform::lockHeld(const std::string& name, bool& held) {
  B1TOB2_FAULT_POINT(Op::kLockHeld);
  return host_.lockHeld(name, held);
}

IoError TestPlatform::unlockFile(OsHandle lock) {
  if (next(Op::kUnlock) == Outcome::kFail) {
    (void)host_.unlockFile(lock);  // a failed release still releases
    return fault_->error;
  }
  return host_.unlockFile(lock);
}

IoError TestPlatform::sync(OsHandle handle) {
  B1TOB2_FAULT_POINT(Op::kSync);
  return host_.sync(handle);
}

IoError TestPlatform::copyAttributes(OsHandle source, OsHandle target) {
  B1TOB2_FAULT_POINT(Op::kCopyAttributes);
  return host_.copyAttributes(source, target);
}

IoError TestPlatform::close(OsHandle handle) {
  if (next(Op::kClose) == Outcome::kFail) {
    (void)host_.close(handle);  // a failed close still releases the handle
    return fault_->error;
  }
  return host_.close(handle);
}

IoError TestPlatform::remove(const std::string& name) {
  B1TOB2_FAULT_POINT(Op::kRemove);
  return host_.remove(name);
}

IoError TestPlatform::rename(const std::string& from, const std::string& to) {
  B1TOB2_FAULT_POINT(Op::kRename);
  return host_.rename(from, to);
}

IoError TestPlatform::syncDirectory(const std::string& name) {
  B1TOB2_FAULT_POINT(Op::kSyncDirectory);
  return host_.syncDirectory(name);
}

bool TestPlatform::entryExists(const std::string& name) {
  next(Op::kLookup);
  return host_.entryExists(name);
}

std::vector<std::string> TestPlatform::listWorkingDirectory() {
  next(Op::kLookup);
  return host_.listWorkingDirectory();
}

IoError TestPlatform::resolveLinks(const std::string& name, std::string& path) {
  B1TOB2_FAULT_POINT(Op::kLookup);
  return host_.resolveLinks(name, path);
}

IoError TestPlatform::writeConsole(const char* data, std::size_t size, std::size_t& put) {
  switch (next(Op::kConsole)) {
    case Outcome::kFail: return fault_->error;
    case Outcome::kShort: put = 0; return kOk;
    case Outcome::kPass: break;
  }
  console_.append(data, size);
  put = size;
  return kOk;
}

void TestPlatform::exitProcess(int status) { throw ProcessExit{status}; }

}  // namespace b1tob2::test
