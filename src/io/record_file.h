#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "io/directory.h"
#include "io/io_error.h"
#include "io/platform.h"

namespace b1tob2 {

// A file seen as a sequence of records of one fixed length: the tool's only
// way to its data files. Every operation reports an IoError; the byte
// position starts at 0 and moves on by the bytes actually read or written.
// Operations that need the handle give kFileNotOpen on a closed file. The
// handle is released by close() or, at the latest, by the destructor.
//
// Reads and writes go through one block buffer of kIoBlockSize bytes, so
// a conversion costs one host call per block, and the file's length is
// known without asking the host per record. A written record reaches the
// file by the time the buffer fills, or at flush() or close(): a failure
// to store it surfaces there. The destructor releases the handle without storing what is
// buffered, as a process end would.
class RecordFile {
 public:
  explicit RecordFile(Platform& platform) : platform_(platform) {}
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Every file is the entry `name` of an open `directory`, which must
  // outlive the RecordFile; every later step on it (its identity checks,
  // its removal) goes through that directory's handle.
  //
  // Opens the existing regular file `name` for reading and writing at
  // position 0, and notes its state (which file it is, its length and
  // times). A missing or read-only file fails with the host's error number.
  IoError openExisting(const Directory& directory, std::string_view name, std::uint16_t recordLength);
  // Opens the existing regular file `name` for reading only, at position 0,
  // and notes its state; `writable` becomes whether openExisting would
  // succeed.
  IoError openForReading(const Directory& directory, std::string_view name, std::uint16_t recordLength, bool& writable);
  // Creates `name` as a new private file and opens it for reading and
  // writing at position 0. Whatever stood under that name (a stale file, a
  // link of any kind) is removed first, never written through; then, just
  // before the file is created, `nameIsFree` is called (from then on the
  // name stands for nothing or for this file).
  IoError create(const Directory& directory, std::string_view name, std::uint16_t recordLength,
                 const std::function<void()>& nameIsFree = {});

  // The state noted at open (all zero for a created file).
  const FileState& openedState() const { return opened_; }
  // Notes the file's change time anew, as removing a second name of it
  // (a link of it under a temporary name) moves that time; any other
  // difference from the state at open gives kDataFileChanged.
  IoError renoteChangeTime();
  // kDataFileChanged when the file, seen through its handle or its name, is
  // no longer as it was at open: another program wrote, cut or replaced it.
  IoError checkUnchanged();
  // kDataFileChanged when the file's name no longer stands for this very
  // file, seen through its handle and through the name: another program
  // removed it or put another file there.
  IoError checkNamed();

  // Reads one record into the first recordLength bytes of `buffer`. A read
  // that ends early gives kShortRead with the bytes that arrived in the
  // buffer and the position just after them.
  IoError readRecord(std::span<std::uint8_t> buffer);
  // Writes the first recordLength bytes of `buffer` as one record; storing
  // fewer bytes gives kShortWrite.
  IoError writeRecord(std::span<const std::uint8_t> buffer);
  // `atEnd` becomes true when the position is past the file's last byte
  // (at its length or beyond); false when the file is closed.
  IoError atEnd(bool& atEnd);
  // The number of whole records in the file; a trailing part is not counted.
  IoError recordCount(std::uint32_t& count);
  // The file's length in bytes, buffered records included.
  IoError length(std::uint64_t& bytes);
  // Hands what is buffered to the host.
  IoError flush();
  // Stores what is buffered and makes the file durable: its data and
  // attributes reach stable storage.
  IoError sync();
  // Gives this file the owner, group, permission bits, access control list
  // and extended attributes of `source`; kAccessDenied, with the owner
  // named in `notKept`, where this process may not.
  IoError copyAttributesFrom(const RecordFile& source, std::string& notKept);
  // `keepable` becomes whether copyAttributesFrom this file onto a file this
  // process creates would succeed, as far as the host can tell.
  IoError attributesKeepable(bool& keepable, std::string& notKept);
  // Gives back the block buffer of a file whose buffered records are all
  // stored (after flush() or sync()), for a file that stays open while
  // others are written; a later read or write takes a new one.
  void releaseBlock();
  // Stores what is buffered and releases the handle; the file is closed
  // afterwards whatever the result.
  IoError close();

  // Deletes the file by its name, open or not.
  IoError remove();
  // Releases the handle without storing what is buffered, then deletes the
  // file by its name (in that order: DOS must not delete an open file).
  // Best effort, for a stop: failures are ignored.
  void discard() noexcept;

  // The file as texts show it ("ZAVBBS.DAT", "home/o/shadow").
  const std::string& name() const { return shown_; }
  // The file's name in its directory, and that directory.
  const std::string& entryName() const { return name_; }
  const Directory& directory() const { return *directory_; }
  bool isOpen() const { return handle_ != kNoHandle; }

 private:
  // What the block holds: nothing, bytes read ahead, or bytes to write.
  enum class BlockUse : std::uint8_t { kNone, kRead, kWrite };
  static constexpr std::size_t kBlockSize = kIoBlockSize;

  // How open() reaches the file; `nameIsFree` is kCreate's.
  enum class Access : std::uint8_t { kReadWrite, kRead, kCreate };
  IoError open(const Directory& directory, std::string_view name, std::uint16_t recordLength, Access access,
               bool& writable, const std::function<void()>* nameIsFree);
  // Compares the file's state through its handle and through its name with
  // each other (`sameFileOnly`: which file) or with the state at open; the
  // file gone from its name gives kDataFileChanged.
  IoError checkStates(bool sameFileOnly);
  // Gives the file its block, unless it has one.
  void allocateBlock();
  // Frees the block, stored or not.
  void freeBlock();
  // Writes the buffered bytes to the file; on failure keeps those not stored.
  IoError storeBlock();

  Platform& platform_;
  const Directory* directory_ = nullptr;
  std::string name_;
  std::string shown_;
  std::uint16_t recordLength_ = 0;
  OsHandle handle_ = kNoHandle;
  FileState opened_;  // the state noted at openExisting
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;               // what the file holds once the block is stored
  std::unique_ptr<std::uint8_t[]> block_;  // allocated on first use, freed by close()
  BlockUse use_ = BlockUse::kNone;
  std::uint64_t blockStart_ = 0;  // file offset of block_[0]
  std::size_t blockFill_ = 0;     // bytes of block_ in use
};

}  // namespace b1tob2
