#include "run/data_file_names.h"

#include <algorithm>

#include "io/record_file.h"

namespace b1tob2 {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

std::string findDataFile(Platform& platform, std::string_view name) {
  const std::string exact(name);
  if (platform.entryExists(exact)) return exact;
  std::string found;
  for (const std::string& entry : platform.listWorkingDirectory()) {
    if (!equalIgnoringCase(entry, name)) continue;
    if (!found.empty()) return {};  // ambiguous
    found = entry;
  }
  return found;
}

std::string pathBeside(const std::string& path, std::string_view name) {
  if (path.find('/') == std::string::npos) return std::string(name);
  std::string beside = directoryOf(path);
  if (beside != "/") beside += '/';
  beside.append(name);
  return beside;
}

}  // namespace b1tob2
