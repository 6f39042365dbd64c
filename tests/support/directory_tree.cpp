#include "support/directory_tree.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

namespace b1tob2::test {
namespace {

namespace fs = std::filesystem;

Result failed(const std::string& what, const fs::path& path, const std::error_code& error) {
  return Result::failure(what + " " + path.string() + ": " + error.message());
}

}  // namespace

Entry file(Bytes bytes, unsigned mode) { return Entry{Entry::kFile, std::move(bytes), mode, {}}; }

Entry link(std::string target) { return Entry{Entry::kLink, {}, 0, std::move(target)}; }

Entry directory() { return Entry{Entry::kDirectory, {}, 0, {}}; }

Directory withoutModes(Directory entries) {
  for (auto& [name, entry] : entries) entry.mode = 0;
  return entries;
}

Result writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Result::failure("can't write " + path.string());
  return Result::success();
}

Result readFile(const fs::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return Result::failure("can't read " + path.string());
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in && !bytes.empty()) return Result::failure("can't read " + path.string());
  return Result::success();
}

Result snapshot(const fs::path& root, Directory& entries) {
  entries.clear();
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return failed("can't stat", path, error);
    Entry entry;
    if (fs::is_symlink(status)) {
      entry = link(fs::read_symlink(path, error).string());
      if (error) return failed("can't read the link", path, error);
    } else if (fs::is_directory(status)) {
      entry = directory();
    } else if (fs::is_regular_file(status)) {
      entry.mode = static_cast<unsigned>(status.permissions()) & 07777;
      if (Result read = readFile(path, entry.bytes); !read.ok()) return read;
    } else {
      return Result::failure(path.string() + " is neither a file, a link nor a directory");
    }
    entries[path.lexically_relative(root).generic_string()] = std::move(entry);
  }
  if (error) return failed("can't list", root, error);
  return Result::success();
}

Result materialize(const fs::path& root, const Directory& entries) {
  for (const Entry::Kind kind : {Entry::kDirectory, Entry::kFile, Entry::kLink}) {
    for (const auto& [name, entry] : entries) {
      if (entry.kind != kind) continue;
      const fs::path path = root / name;
      std::error_code error;
      switch (kind) {
        case Entry::kDirectory: fs::create_directory(path, error); break;
        case Entry::kFile:
          if (Result written = writeFile(path, entry.bytes); !written.ok()) return written;
          fs::permissions(path, static_cast<fs::perms>(entry.mode), error);
          break;
        case Entry::kLink: fs::create_symlink(entry.linkTarget, path, error); break;
      }
      if (error) return failed("can't create", path, error);
    }
  }
  return Result::success();
}

std::string describe(const Entry* entry) {
  if (entry == nullptr) return "absent";
  switch (entry->kind) {
    case Entry::kDirectory: return "a directory";
    case Entry::kLink: return "a link to " + entry->linkTarget;
    case Entry::kFile: break;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", entry->mode);
  return "a file of " + std::to_string(entry->bytes.size()) + " bytes, mode " + mode;
}

}  // namespace b1tob2::test
