/*
 * Serves fixed-length records out of one block that holds either read-ahead or pending writes,
 * never both at once. Opening notes the file's state and length and resets the position. After
 * that, records are copied between the caller's buffer and the block, and the platform is called
 * only to refill or empty it. Position and length are tracked here, so the end test and record
 * count need no host call. Switching from writing to reading stores the pending bytes first, and
 * closing stores them before the handle goes.
 */
#include "io/record_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace b1tob2 {

RecordFile::~RecordFile() {
  if (isOpen()) (void)platform_.close(handle_);
}

IoError RecordFile::open(const Directory& directory, std::string_view name, std::uint16_t recordLength, Access access,
                         bool& writable, const std::function<void()>* nameIsFree) {
  if (isOpen()) (void)close();
  // Set before the attempt, so remove() and discard() act on this name even when the open fails.
  directory_ = &directory;
  name_ = name;
  shown_ = directory.pathOf(name);
  const OsHandle in = directory.handle();
  OsHandle handle = kNoHandle;
  IoError error = kOk;
  switch (access) {
    case Access::kReadWrite:
      error = platform_.openExisting(in, name_, handle);
      writable = true;
      break;
    case Access::kRead: error = platform_.openForReading(in, name_, handle, writable); break;
    case Access::kCreate:
      // The new file shares nothing with what stood under its name.
      error = platform_.remove(in, name_);
      // No old file under the name is the ordinary case, not a failure. Any other removal error
      // skips both the callback and the creation.
      if (error == kFileNotFound) error = kOk;
      if (error == kOk && *nameIsFree) (*nameIsFree)();
      if (error == kOk) error = platform_.create(in, name_, handle);
      writable = true;
      break;
  }
  // handle_ is assigned only after the last failure exit, so a failed open leaves the object
  // closed.
  if (error != kOk) return error;
  // A failed look leaves opened_ as it was.
  if (access == Access::kCreate) {
    opened_ = {};
  } else if (error = platform_.fileState(handle, opened_); error != kOk) {
    (void)platform_.close(handle);
    return error;
  }
  recordLength_ = recordLength;
  handle_ = handle;
  position_ = 0;
  length_ = opened_.length;
  use_ = BlockUse::kNone;
  blockFill_ = 0;
  return kOk;
}

IoError RecordFile::openExisting(const Directory& directory, std::string_view name, std::uint16_t recordLength) {
  bool writable = false;
  return open(directory, name, recordLength, Access::kReadWrite, writable, nullptr);
}

IoError RecordFile::openForReading(const Directory& directory, std::string_view name, std::uint16_t recordLength,
                                   bool& writable) {
  return open(directory, name, recordLength, Access::kRead, writable, nullptr);
}

IoError RecordFile::create(const Directory& directory, std::string_view name, std::uint16_t recordLength,
                           const std::function<void()>& nameIsFree) {
  bool writable = false;
  return open(directory, name, recordLength, Access::kCreate, writable, &nameIsFree);
}

void RecordFile::allocateBlock() {
  // Every byte is written before it is read: no need to clear it.
  if (!block_) block_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
}

// While the block collects writes, blockStart_ + blockFill_ equals position_, and a partial store
// keeps that true. With 1000 bytes pending at offset 4000, if 600 are stored and the next write
// fails, the last 400 move to the front, blockStart_ becomes 4600 and blockFill_ 400. use_ stays
// kWrite, so the next call carries on from there.
IoError RecordFile::storeBlock() {
  if (use_ != BlockUse::kWrite) return kOk;
  std::size_t stored = 0;
  IoError error = kOk;
  while (error == kOk && stored < blockFill_) {
    std::size_t put = 0;
    error = platform_.write(handle_, blockStart_ + stored, block_.get() + stored, blockFill_ - stored, put);
    stored += put;
    // Without this, a host that reports success but takes no bytes would keep the loop running
    // forever.
    if (error == kOk && put == 0) error = kShortWrite;  // a write that stores nothing
  }
  // What was stored leaves the block, so a retry writes only the rest.
  std::memmove(block_.get(), block_.get() + stored, blockFill_ - stored);
  blockStart_ += stored;
  blockFill_ -= stored;
  if (error != kOk) return error;
  use_ = BlockUse::kNone;
  return kOk;
}

IoError RecordFile::readRecord(std::span<std::uint8_t> buffer) {
  if (!isOpen()) return kFileNotOpen;
  // Pending writes must reach the file before the block is reused for reading. If storing fails,
  // the read is given up and the bytes stay pending.
  if (const IoError error = storeBlock(); error != kOk) return error;
  allocateBlock();
  std::size_t done = 0;
  while (done < recordLength_) {
    // Below blockStart_ the difference wraps round: beyond the block too.
    const bool inBlock = use_ == BlockUse::kRead && position_ - blockStart_ < blockFill_;
    if (!inBlock) {
      std::size_t got = 0;
      const IoError error = platform_.read(handle_, position_, block_.get(), kBlockSize, got);
      if (error != kOk) return error;
      if (got == 0) return kShortRead;  // the bytes that arrived stay in `buffer`
      use_ = BlockUse::kRead;
      blockStart_ = position_;
      blockFill_ = got;
    }
    const std::size_t offset = static_cast<std::size_t>(position_ - blockStart_);
    // A record may straddle two blocks. With 100-byte records, position 950 and a block holding
    // bytes 0 to 999, this pass copies 50 bytes; the next finds position 1000 outside the block,
    // refills from there and copies the other 50.
    const std::size_t now = std::min<std::size_t>(recordLength_ - done, blockFill_ - offset);
    std::memcpy(buffer.data() + done, block_.get() + offset, now);
    done += now;
    position_ += now;
  }
  return kOk;
}

IoError RecordFile::writeRecord(std::span<const std::uint8_t> buffer) {
  if (!isOpen()) return kFileNotOpen;
  if (use_ != BlockUse::kWrite) {
    // Read-ahead bytes may go stale now; the block collects writes instead.
    allocateBlock();
    use_ = BlockUse::kWrite;
    // The block starts at the record position, not where read-ahead stopped, so a write lands
    // right after the last byte handed to the caller.
    blockStart_ = position_;
    blockFill_ = 0;
  }
  std::size_t done = 0;
  while (done < recordLength_) {
    if (blockFill_ == kBlockSize) {
      if (const IoError error = storeBlock(); error != kOk) return error;
      // A successful store sets use_ to kNone and leaves blockStart_ at position_ with an empty
      // block. Only the use needs restoring; otherwise storeBlock() would skip the bytes added
      // next.
      use_ = BlockUse::kWrite;
    }
    const std::size_t now = std::min<std::size_t>(recordLength_ - done, kBlockSize - blockFill_);
    std::memcpy(block_.get() + blockFill_, buffer.data() + done, now);
    blockFill_ += now;
    done += now;
    position_ += now;
    // Overwriting inside the file leaves the length alone; only writing past the end grows it. At
    // length 1000, 100 bytes written from 950 make it 1050.
    length_ = std::max(length_, position_);
  }
  return kOk;
}

IoError RecordFile::atEnd(bool& atEnd) {
  atEnd = false;
  if (!isOpen()) return kFileNotOpen;
  atEnd = position_ >= length_;
  return kOk;
}

IoError RecordFile::recordCount(std::uint32_t& count) {
  if (!isOpen()) return kFileNotOpen;
  // A record length of 0 would divide by zero, so it counts as no records. 1050 bytes in records
  // of 100 give 10.
  count = recordLength_ == 0 ? 0 : static_cast<std::uint32_t>(length_ / recordLength_);
  return kOk;
}

IoError RecordFile::length(std::uint64_t& bytes) {
  if (!isOpen()) return kFileNotOpen;
  bytes = length_;
  return kOk;
}

IoError RecordFile::flush() {
  if (!isOpen()) return kFileNotOpen;
  return storeBlock();
}

IoError RecordFile::sync() {
  // The buffered bytes must be handed over first, as the platform's sync knows nothing of the
  // block.
  if (const IoError error = flush(); error != kOk) return error;
  return platform_.sync(handle_);
}

IoError RecordFile::renoteChangeTime() {
  if (!isOpen()) return kFileNotOpen;
  FileState now;
  if (const IoError error = platform_.fileState(handle_, now); error != kOk) return error;
  FileState expected = opened_;
  // Only the change time is taken over before comparing, so a difference in any other field still
  // shows.
  expected.changed = now.changed;
  if (now != expected) return kDataFileChanged;
  opened_ = now;
  return kOk;
}

IoError RecordFile::checkUnchanged() { return checkStates(false); }

IoError RecordFile::checkNamed() { return checkStates(true); }

IoError RecordFile::checkStates(bool sameFileOnly) {
  if (!isOpen()) return kFileNotOpen;
  FileState throughHandle;
  if (const IoError error = platform_.fileState(handle_, throughHandle); error != kOk) return error;
  FileState throughName;
  const IoError error = platform_.fileStateOf(directory_->handle(), name_, throughName);
  // No file under the name any more: it was removed or moved away.
  if (error == kFileNotFound || error == kPathNotFound) return kDataFileChanged;
  if (error != kOk) return error;
  const bool same = sameFileOnly ? throughName.sameFile(throughHandle)
                                 : throughHandle == opened_ && throughName == opened_;
  return same ? kOk : kDataFileChanged;
}

IoError RecordFile::copyAttributesFrom(const RecordFile& source, std::string& notKept) {
  if (!isOpen() || !source.isOpen()) return kFileNotOpen;
  if (const IoError error = platform_.copyAttributes(source.handle_, handle_, notKept); error != kOk) {
    return error;
  }
  return platform_.copyExtendedAttributes(source.handle_, handle_, notKept);
}

IoError RecordFile::attributesKeepable(bool& keepable, std::string& notKept) {
  if (!isOpen()) return kFileNotOpen;
  return platform_.ownerKeepable(handle_, keepable, notKept);
}

void RecordFile::releaseBlock() {
  if (use_ == BlockUse::kWrite && blockFill_ != 0) return;  // not stored yet: kept
  freeBlock();
}

void RecordFile::freeBlock() {
  block_.reset();
  use_ = BlockUse::kNone;
  blockFill_ = 0;
}

IoError RecordFile::close() {
  if (!isOpen()) return kFileNotOpen;
  const IoError stored = storeBlock();
  // Storing needs handle_, so it comes before this. Clearing handle_ ahead of the platform call
  // leaves the file closed even if that call fails.
  const OsHandle handle = std::exchange(handle_, kNoHandle);
  const IoError closed = platform_.close(handle);
  freeBlock();
  // The storing error wins over the closing one, since it means records were lost: freeBlock() has
  // dropped what was not stored.
  return stored != kOk ? stored : closed;
}

IoError RecordFile::remove() {
  return directory_ == nullptr ? kFileNotOpen : platform_.remove(directory_->handle(), name_);
}

void RecordFile::discard() noexcept {
  if (isOpen()) (void)platform_.close(std::exchange(handle_, kNoHandle));
  // Forgets pending bytes, so a later open on this object cannot write them into another file.
  use_ = BlockUse::kNone;
  blockFill_ = 0;
  (void)remove();
}

}  // namespace b1tob2
