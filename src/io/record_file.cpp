#include "io/record_file.h"

#include <utility>

namespace b1tob2 {

RecordFile::~RecordFile() {
  if (isOpen()) (void)platform_.close(handle_);
}

IoError RecordFile::open(std::string name, std::uint16_t recordLength, bool create) {
  if (isOpen()) (void)close();
  OsHandle handle = kNoHandle;
  const IoError error =
      create ? platform_.create(name, handle) : platform_.openExisting(name, handle);
  name_ = std::move(name);
  if (error != kOk) return error;
  recordLength_ = recordLength;
  handle_ = handle;
  position_ = 0;
  return kOk;
}

IoError RecordFile::openExisting(std::string name, std::uint16_t recordLength) {
  return open(std::move(name), recordLength, false);
}

IoError RecordFile::create(std::string name, std::uint16_t recordLength) {
  return open(std::move(name), recordLength, true);
}

IoError RecordFile::readRecord(std::span<std::uint8_t> buffer) {
  if (!isOpen()) return kFileNotOpen;
  std::size_t done = 0;
  while (done < recordLength_) {
    std::size_t got = 0;
    const IoError error = platform_.read(handle_, buffer.data() + done, recordLength_ - done, got);
    done += got;
    position_ += got;
    if (error != kOk) return error;
    if (got == 0) return kShortRead;
  }
  return kOk;
}

IoError RecordFile::writeRecord(std::span<const std::uint8_t> buffer) {
  if (!isOpen()) return kFileNotOpen;
  return writeFully(buffer.data(), recordLength_,
                    [&](const std::uint8_t* data, std::size_t size, std::size_t& put) {
                      const IoError error = platform_.write(handle_, data, size, put);
                      position_ += put;
                      return error;
                    });
}

IoError RecordFile::atEnd(bool& atEnd) {
  atEnd = false;
  if (!isOpen()) return kFileNotOpen;
  std::uint64_t length = 0;
  if (const IoError error = platform_.fileLength(handle_, length); error != kOk) return error;
  atEnd = position_ >= length;
  return kOk;
}

IoError RecordFile::recordCount(std::uint32_t& count) {
  if (!isOpen()) return kFileNotOpen;
  std::uint64_t length = 0;
  if (const IoError error = platform_.fileLength(handle_, length); error != kOk) return error;
  count = recordLength_ == 0 ? 0 : static_cast<std::uint32_t>(length / recordLength_);
  return kOk;
}

IoError RecordFile::flush() {
  if (!isOpen()) return kFileNotOpen;
  return platform_.sync(handle_);
}

IoError RecordFile::copyAttributesFrom(const RecordFile& source) {
  if (!isOpen() || !source.isOpen()) return kFileNotOpen;
  return platform_.copyAttributes(source.handle_, handle_);
}

IoError RecordFile::close() {
  if (!isOpen()) return kFileNotOpen;
  const OsHandle handle = std::exchange(handle_, kNoHandle);
  return platform_.close(handle);
}

IoError RecordFile::erase() { return platform_.remove(name_); }

IoError RecordFile::renameTo(std::string newName) {
  if (const IoError error = platform_.rename(name_, newName); error != kOk) return error;
  name_ = std::move(newName);
  return platform_.syncDirectory(directoryOf(name_));
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace b1tob2
