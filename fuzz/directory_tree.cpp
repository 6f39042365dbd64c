#include "directory_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "failure.h"

namespace b1tob2::fuzz {
namespace {

namespace fs = std::filesystem;

// A file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::uint8_t> readFile(const fs::path& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) fail("can't read " + path.string());
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0) fail("can't read " + path.string());
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

void writeFile(const fs::path& path, const TreeEntry& entry) {
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) fail("can't create " + path.string());
  std::size_t done = 0;
  while (done < entry.bytes.size()) {
    const ssize_t put = ::write(file.get(), entry.bytes.data() + done, entry.bytes.size() - done);
    if (put <= 0) fail("can't write " + path.string());
    done += static_cast<std::size_t>(put);
  }
  if (::fchmod(file.get(), entry.mode) != 0) fail("can't chmod " + path.string());
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

Tree snapshot(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fail("can't stat " + path.string());
    TreeEntry entry;
    if (S_ISLNK(info.st_mode)) {
      entry.kind = TreeEntry::kLink;
      const std::string target = fs::read_symlink(path, error).string();
      if (error) break;
      entry.bytes.assign(target.begin(), target.end());
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = TreeEntry::kDirectory;
    } else {
      entry.kind = TreeEntry::kFile;
      entry.bytes = readFile(path);
      entry.mode = info.st_mode & 07777;
    }
    tree[path.lexically_relative(root).string()] = std::move(entry);
  }
  if (error) fail("can't list " + root.string() + ": " + error.message());
  return tree;
}

void materialize(const fs::path& root, const Tree& tree) {
  for (const TreeEntry::Kind kind : {TreeEntry::kDirectory, TreeEntry::kFile, TreeEntry::kLink}) {
    for (const auto& [name, entry] : tree) {
      if (entry.kind != kind) continue;
      const fs::path path = root / name;
      std::error_code error;
      switch (kind) {
        case TreeEntry::kDirectory: fs::create_directory(path, error); break;
        case TreeEntry::kFile: writeFile(path, entry); break;
        case TreeEntry::kLink: fs::create_symlink(text(entry.bytes), path, error); break;
      }
      if (error) fail("can't create " + path.string() + ": " + error.message());
    }
  }
}

std::string describe(const TreeEntry* entry) {
  if (entry == nullptr) return "absent";
  switch (entry->kind) {
    case TreeEntry::kDirectory: return "a directory";
    case TreeEntry::kLink: return "a link to " + text(entry->bytes);
    case TreeEntry::kFile: break;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", entry->mode);
  return "a file of " + std::to_string(entry->bytes.size()) + " bytes, mode " + mode;
}

}  // namespace b1tob2::fuzz
