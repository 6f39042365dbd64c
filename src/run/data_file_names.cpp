/*
 * Resolves a data file's name to the entry that stands in a directory, listing the directory only
 * when the exact spelling isn't there. findDataFile hands errors back to its caller; the functions
 * after it pass theirs to mustSucceed.
 */
#include "run/data_file_names.h"

#include <algorithm>
#include <vector>

#include "run/runtime_stop.h"

namespace b1tob2 {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // With both ends given, names of different lengths compare unequal and `b` is not read past its
  // end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

IoError findDataFile(Platform& platform, OsHandle directory, std::string_view name, std::string& found) {
  found.clear();
  const std::string exact(name);
  bool exists = false;
  if (const IoError error = platform.lookUp(directory, exact, exists); error != kOk) return error;
  if (exists) {
    found = exact;
    return kOk;
  }
  std::vector<std::string> entries;
  if (const IoError error = platform.listDirectory(directory, entries); error != kOk) return error;
  for (const std::string& entry : entries) {
    if (!equalIgnoringCase(entry, name)) continue;
    // A non-empty `found` marks an earlier match: with zavbbs.dat and Zavbbs.dat both listed for
    // ZAVBBS.DAT, the second clears it.
    if (!found.empty()) {
      found.clear();  // ambiguous
      return kOk;
    }
    found = entry;
  }
  return kOk;
}

std::string foundDataFile(Platform& platform, const Directory& directory, std::string_view name,
                          std::source_location caller) {
  std::string found;
  // No match, or several, is kOk too, so callers must test for an empty result.
  mustSucceed(platform, findDataFile(platform, directory.handle(), name, found), {name, "look up"}, caller);
  return found;
}

const Directory& workingDirectory(Platform& platform, OpenDirectories& directories) {
  mustSucceed(platform, directories.openWorking(), {".", "open"});
  return directories.working();
}

}  // namespace b1tob2
