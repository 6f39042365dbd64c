#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace b1tob2::test {

ScratchDir::ScratchDir() {
  // A name drawn at random until one is free; only its creator may enter it.
  std::mt19937_64 random(std::random_device{}());
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "b1tob2-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFu));
    std::error_code error;
    if (std::filesystem::create_directory(temporary / name, error)) {
      path_ = temporary / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
      return;
    }
    if (error) throw std::runtime_error("can't create a scratch directory: " + error.message());
  }
  throw std::runtime_error("no free scratch directory name");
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
