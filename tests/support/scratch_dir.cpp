#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <system_error>

namespace b1tob2::test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "b1tob2-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only entries must not keep the tree alive.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "can't write " << name;
}

Bytes ScratchDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in.good()) << "can't read " << name;
  Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(in.good() || bytes.empty()) << "can't read " << name;
  return bytes;
}

std::map<std::string, Bytes> ScratchDir::snapshot() const {
  std::map<std::string, Bytes> entries;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      entries[name] = bytesOf("-> " + std::filesystem::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      entries[name] = bytesOf("<dir>");
    } else {
      entries[name] = read(name);
    }
  }
  return entries;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace b1tob2::test
