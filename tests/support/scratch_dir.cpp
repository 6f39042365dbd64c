#include "support/scratch_dir.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

namespace b1tob2::test {
namespace {

void throwOn(const Error& error) {
  if (error) throw std::runtime_error(*error);
}

}  // namespace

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
  throwOn(writeFile(path_ / name, bytes));
}

Bytes ScratchDir::read(const std::string& name) const {
  Bytes bytes;
  throwOn(readFile(path_ / name, bytes));
  return bytes;
}

void ScratchDir::materialize(const Directory& entries) const {
  throwOn(test::materialize(path_, entries));
}

Directory ScratchDir::snapshot() const {
  Directory entries;
  throwOn(test::snapshot(path_, entries));
  return entries;
}

}  // namespace b1tob2::test
