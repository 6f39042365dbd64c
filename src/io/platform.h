#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"

namespace b1tob2 {

// An open file of the host system. The value means nothing outside the
// Platform that produced it.
using OsHandle = std::intptr_t;
inline constexpr OsHandle kNoHandle = -1;

// The seam between the tool and its host: every file, console and process
// service the tool uses, and nothing more. Each call is one host operation,
// so a test can fail any single one of them on demand. Every call that can
// fail reports an IoError and leaves its outputs untouched on failure.
class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing regular file for reading and writing. A file without
  // any write permission bit (on Windows: with the read-only attribute)
  // counts as read-only and gives kAccessDenied, whoever runs the tool.
  virtual IoError openExisting(const std::string& name, OsHandle& handle) = 0;
  // Creates a regular file, or truncates an existing one, for reading and
  // writing. Never follows a symbolic link: one standing under `name` is
  // removed and a fresh file is created in its place.
  virtual IoError create(const std::string& name, OsHandle& handle) = 0;
  // One read of at most `size` bytes at byte `offset`; `got` is 0 only at
  // or beyond the end of the file.
  virtual IoError read(OsHandle handle, std::uint64_t offset, std::uint8_t* data,
                       std::size_t size, std::size_t& got) = 0;
  // One write of at most `size` bytes at byte `offset`; `put` may be less
  // than `size`.
  virtual IoError write(OsHandle handle, std::uint64_t offset, const std::uint8_t* data,
                        std::size_t size, std::size_t& put) = 0;
  // The file's length in bytes.
  virtual IoError fileLength(OsHandle handle, std::uint64_t& length) = 0;
  // Flushes the file's data and metadata to stable storage.
  virtual IoError sync(OsHandle handle) = 0;
  // Gives `target` the permission bits of `source` and, where the process
  // may, its owner and group (on Windows: its DOS attributes).
  virtual IoError copyAttributes(OsHandle source, OsHandle target) = 0;
  // Releases the handle, whatever the result.
  virtual IoError close(OsHandle handle) = 0;

  // Deletes the directory entry `name`.
  virtual IoError remove(const std::string& name) = 0;
  // Renames `from` to `to` in one atomic step, replacing any file `to`.
  virtual IoError rename(const std::string& from, const std::string& to) = 0;
  // Flushes the directory `name` (its entries: creations, renames) to stable
  // storage.
  virtual IoError syncDirectory(const std::string& name) = 0;

  // Whether a directory entry `name` exists (a link counts, even dangling).
  virtual bool entryExists(const std::string& name) = 0;
  // The names in the working directory (empty when it can't be listed).
  virtual std::vector<std::string> listWorkingDirectory() = 0;
  // The path of the file `name` stands for: `name` itself unless it is a
  // symbolic link, else the path of the file the link finally points to.
  virtual IoError resolveLinks(const std::string& name, std::string& path) = 0;

  // One write of at most `size` bytes to standard output; `put` may be less.
  virtual IoError writeConsole(const char* data, std::size_t size, std::size_t& put) = 0;
  // Whether the console's character set is UTF-8 (else code page 437 bytes).
  virtual bool consoleIsUtf8() = 0;
  // Ends the process at once with `status`; open files are left as they are.
  [[noreturn]] virtual void exitProcess(int status) = 0;
};

// Writes all `size` bytes by calling `writeOnce(data, size, put)` until
// they are stored: a call that stores nothing gives kShortWrite, a refused
// one its error.
template <typename Byte, typename WriteOnce>
IoError writeFully(const Byte* data, std::size_t size, WriteOnce writeOnce) {
  while (size > 0) {
    std::size_t put = 0;
    if (const IoError error = writeOnce(data, size, put); error != kOk) return error;
    if (put == 0) return kShortWrite;
    data += put;
    size -= put;
  }
  return kOk;
}

// Writes all of `text` to standard output.
inline IoError writeConsoleFully(Platform& platform, std::string_view text) {
  return writeFully(text.data(), text.size(), [&](const char* data, std::size_t size, std::size_t& put) {
    return platform.writeConsole(data, size, put);
  });
}

// The platform of the machine the tool runs on. Creating it prepares the
// process: the console's locale is read and Ctrl-C ends the process with 255.
Platform& hostPlatform();

}  // namespace b1tob2
