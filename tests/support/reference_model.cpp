#include "support/reference_model.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "support/record_shapes.h"

namespace b1tob2::test {
namespace {

// ---- The directory as the tool sees it ------------------------------------

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of the directory itself (not below it) a data file name finds:
// the exact name, else the only entry equal to it ignoring ASCII case.
std::optional<std::string> lookUp(const Directory& dir, const std::string& name) {
  if (dir.count(name) != 0) return name;
  std::optional<std::string> found;
  for (const auto& [entry, ignored] : dir) {
    if (entry.find('/') != std::string::npos || !sameIgnoringCase(entry, name)) continue;
    if (found) return std::nullopt;
    found = entry;
  }
  return found;
}

// The directory part of `path`, with its trailing slash; empty at the top.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The path that the link at `linkPath` leads to; empty when it leaves the
// directory (an absolute target, or one that climbs above it).
std::string linkedPath(const std::string& linkPath, const std::string& target) {
  if (target.empty() || target.front() == '/') return {};
  std::vector<std::string> parts;
  const std::string whole = parentOf(linkPath) + target;
  for (std::size_t begin = 0; begin <= whole.size();) {
    const std::size_t end = std::min(whole.find('/', begin), whole.size());
    const std::string part = whole.substr(begin, end - begin);
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// The regular file that `name` leads to through links, if any.
std::optional<std::string> resolve(const Directory& dir, std::string name) {
  for (int hops = 0; hops < 8; ++hops) {
    const auto it = dir.find(name);
    if (it == dir.end()) return std::nullopt;
    if (it->second.isFile()) return name;
    if (!it->second.isLink()) return std::nullopt;
    name = linkedPath(name, it->second.linkTarget);
  }
  return std::nullopt;
}

// The regular file the data file name `name` leads to, if any.
std::optional<std::string> findDataFile(const Directory& dir, const std::string& name) {
  const auto found = lookUp(dir, name);
  return found ? resolve(dir, *found) : std::nullopt;
}

// ---- The run ----------------------------------------------------------------

// How the run treats each data file, by RecordKind.
struct DataFileRules {
  bool oneRecord;       // else any number of records
  bool reportsMissing;  // "File not Found" when it can't be opened
};
constexpr DataFileRules kRules[] = {{true, false}, {false, true}, {true, true}, {false, true}};

struct Run {
  Prediction prediction;
  std::vector<std::string> lines;
};

// The temporary file of the data file `target`: beside it, whatever stood
// under that name before.
std::string temporaryBeside(const std::string& target, std::size_t file) {
  return parentOf(target) + kTemporaryFileNames[file];
}

// The data file's target gets `converted` in one atomic replace through
// its temporary file, which is gone afterwards whatever it was before; the
// target keeps its permission bits and any link to it stays. No converted
// byte: the temporary file was made and removed again, the target stays.
void replace(Run& run, const std::string& target, std::size_t file, Bytes converted) {
  const std::string temporary = temporaryBeside(target, file);
  run.prediction.temporaries.insert(temporary);
  run.prediction.files.erase(temporary);
  if (converted.empty()) return;
  run.prediction.files[target].bytes = std::move(converted);
  run.prediction.converted.insert(target);
}

// What a stop between the steps of a replacement by way of the backup name
// left is put right first: a backup with no entry under the data file's
// name takes that (upper-case) name; one beside such an entry is deleted.
void recoverBackup(Run& run, std::size_t file) {
  Directory& files = run.prediction.files;
  const auto backup = lookUp(files, kBackupFileNames[file]);
  if (!backup) return;
  if (!lookUp(files, kDataFileNames[file])) files[kDataFileNames[file]] = files.at(*backup);
  files.erase(*backup);
}

// The file the run converts for data file `file`: found, and with some
// write permission bit. None, reported where the file's rules say so, when
// it can't be opened for reading and writing.
std::optional<std::string> openDataFile(Run& run, std::size_t file) {
  recoverBackup(run, file);
  const Directory& files = run.prediction.files;
  std::optional<std::string> target = findDataFile(files, kDataFileNames[file]);
  if (target) run.prediction.dataFiles[file] = *target;
  if (target && (files.at(*target).mode & 0222) == 0) target.reset();
  if (!target && kRules[file].reportsMissing) run.lines.push_back("■ File not Found");
  return target;
}

void convertOneRecord(Run& run, std::size_t file) {
  const RecordShape& shape = recordShapes()[file];
  const auto target = openDataFile(run, file);
  if (!target) return;
  const std::span<const std::uint8_t> data(run.prediction.files.at(*target).bytes);
  if (data.size() < shape.beta1Length) {
    run.lines.push_back("■ Already Converted!");
    return;
  }
  replace(run, *target, file, expectedBeta2(shape, Bytes(shape.beta2Length, 0), data.first(shape.beta1Length)));
}

void convertManyRecords(Run& run, std::size_t file) {
  const RecordShape& shape = recordShapes()[file];
  const auto target = openDataFile(run, file);
  if (!target) return;
  const std::span<const std::uint8_t> data(run.prediction.files.at(*target).bytes);
  if (holdsOnlyBeta2Records(shape, data)) {
    run.lines.push_back("■ Already Converted!");
    return;
  }
  // One Beta 2 buffer for the whole file: a text shorter than the one before
  // leaves that one's later characters in place.
  Bytes record(shape.beta2Length, 0);
  Bytes converted;
  const std::size_t whole = data.size() / shape.beta1Length;
  for (std::size_t r = 0; r < whole; ++r) {
    record = expectedBeta2(shape, record, data.subspan(r * shape.beta1Length, shape.beta1Length));
    converted.insert(converted.end(), record.begin(), record.end());
  }
  if (data.size() % shape.beta1Length != 0) run.lines.push_back("■ Already Converted!");
  replace(run, *target, file, std::move(converted));
}

// Whether the run's look at the whole directory, before it changes
// anything, foresees a stop at data file `file`: what stands under its
// backup name, or under the temporary name beside the file it would
// convert (a file with a whole record, or with none at all, that it may
// open for writing), is no regular file, which the run never removes.
bool foreseesStop(const Directory& input, std::size_t file) {
  const RecordShape& shape = recordShapes()[file];
  const auto backup = lookUp(input, kBackupFileNames[file]);
  if (backup && !input.at(*backup).isFile()) return true;
  const auto data = lookUp(input, kDataFileNames[file]);
  const std::optional<std::string> target = data ? resolve(input, *data) : backup;
  if (!target || (input.at(*target).mode & 0222) == 0) return false;
  const std::span<const std::uint8_t> bytes(input.at(*target).bytes);
  if (kRules[file].oneRecord ? bytes.size() < shape.beta1Length : holdsOnlyBeta2Records(shape, bytes)) return false;
  const auto temporary = input.find(temporaryBeside(*target, file));
  return temporary != input.end() && !temporary->second.isFile();
}

// What a run that foresees no stop prints and leaves.
Prediction predictConversion(const Directory& input, Marker marker) {
  Run run{{{}, 0, input, {}, {}, {}}, {"Beta 1 to Beta 2 Conversion", ""}};
  for (const std::size_t file : {kBbs, kArea, kComp, kPass}) {
    run.lines.push_back(std::string("■ Converting ") + kDataFileNames[file]);
    if (kRules[file].oneRecord) {
      convertOneRecord(run, file);
    } else {
      convertManyRecords(run, file);
    }
  }
  run.prediction.console = consoleLines(run.lines, marker);
  return std::move(run.prediction);
}

}  // namespace

Prediction predictRun(const Directory& input, Marker marker) {
  for (const std::size_t file : {kBbs, kArea, kComp, kPass}) {
    if (!foreseesStop(input, file)) continue;
    // Nothing changes: the title, then the report of 005 at a site of the
    // tool's.
    Prediction stopped = predictConversion(input, marker);
    stopped.console = consoleLines({"Beta 1 to Beta 2 Conversion", ""}, marker);
    stopped.exitStatus = 5;
    stopped.files = input;
    stopped.converted.clear();
    stopped.temporaries.clear();
    return stopped;
  }
  return predictConversion(input, marker);
}

Bytes consoleLines(const std::vector<std::string>& lines, Marker marker, std::string_view end) {
  static const std::string kMarker = "■ ";
  Bytes out;
  for (const auto& line : lines) {
    std::string text = line;
    if (text.starts_with(kMarker)) {
      text = (marker == Marker::kUtf8 ? "\xE2\x96\xA0 " : "\xFE ") + text.substr(kMarker.size());
    }
    text += end;
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

}  // namespace b1tob2::test
