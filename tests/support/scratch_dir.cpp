/*
 * Claims a randomly named directory for the object's lifetime and turns failed file steps in it
 * into exceptions. The constructor throws rather than leave path_ empty; the destructor ignores
 * errors, since throwing there would end the program.
 */
#include "support/scratch_dir.h"

#include <cstdio>
#include <random>
#include <system_error>

namespace b1tob2::test {

ScratchDir::ScratchDir() {
  // A name drawn at random until one is free; only its creator may enter it.
  std::mt19937_64 random(std::random_device{}());
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The 48-bit mask leaves at most 12 hex digits, so prefix, digits and terminator take 12 + 12
    // + 1 = 25 of the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "b1tob2-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFu));
    std::error_code error;
    // False without an error means the directory already exists, so another name is drawn.
    if (std::filesystem::create_directory(temporary / name, error)) {
      path_ = temporary / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
      return;
    }
    if (error) Result::failure("can't create a scratch directory: " + error.message()).orThrow();
  }
  Result::failure("no free scratch directory name").orThrow();
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only entries must not keep the tree alive.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const Bytes& bytes) const { writeFile(path_ / name, bytes).orThrow(); }

Bytes ScratchDir::read(const std::string& name) const {
  Bytes bytes;
  readFile(path_ / name, bytes).orThrow();
  return bytes;
}

void ScratchDir::materialize(const Directory& entries) const { test::materialize(path_, entries).orThrow(); }

Directory ScratchDir::snapshot() const {
  Directory entries;
  test::snapshot(path_, entries).orThrow();
  return entries;
}

}  // namespace b1tob2::test
