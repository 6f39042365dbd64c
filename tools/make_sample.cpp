// make-sample [--force] DIR [AREAS [PASSES [SEED]]]: writes a realistic
// Beta 1 data set (the four data files) into the existing directory DIR,
// never over a data file that is there already unless told to.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "sample_data.h"

namespace {

template <typename Number>
bool parse(const char* text, Number& value) {
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  return error == std::errc() && stop == end;
}

constexpr const char* kUsage =
    "usage: make-sample [--force] DIR [AREAS [PASSES [SEED]]]\n"
    "Writes a Beta 1 data set (ZAVBBS.DAT, ZAVAREAS.DAT, ZAVCOMP.DAT, ZAVPASS.DAT)\n"
    "into the existing directory DIR: AREAS area records (default 12), PASSES\n"
    "pass records (default 40), drawn from SEED (default 1). A data file that is\n"
    "there already (real data, perhaps) is never overwritten without --force.\n";

constexpr const char* kDataFiles[] = {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"};

// The first data file that stands in `dir` already, or empty.
std::string existingDataFile(const std::filesystem::path& dir) {
  for (const char* name : kDataFiles) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / name, error))) return (dir / name).string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  const bool force = argc > 1 && std::strcmp(argv[1], "--force") == 0;
  if (force) {
    --argc;
    ++argv;
  }
  std::size_t areas = 12;
  std::size_t passes = 40;
  std::uint32_t seed = 1;
  if (argc < 2 || argc > 5 || (argc > 2 && !parse(argv[2], areas)) || (argc > 3 && !parse(argv[3], passes)) ||
      (argc > 4 && !parse(argv[4], seed))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (const std::string existing = existingDataFile(argv[1]); !force && !existing.empty()) {
    std::fprintf(stderr, "make-sample: %s is there already; give --force to overwrite it\n", existing.c_str());
    return 2;
  }
  std::string error;
  if (!b1tob2::sample::writeDataSet(argv[1], areas, passes, seed, error)) {
    std::fprintf(stderr, "make-sample: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
