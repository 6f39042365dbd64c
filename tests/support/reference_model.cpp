#include "support/reference_model.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace b1tob2::test {
namespace {

// ---- Field moves ----------------------------------------------------------

// A length-prefixed text of `capacity` characters at `at`, in both records:
// the length is clamped, and only the length byte and that many characters
// are written, so the destination's later bytes keep what they held.
void copyText(const Bytes& from, Bytes& to, std::size_t at, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(from[at], capacity);
  to[at] = static_cast<std::uint8_t>(length);
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at + 1), length,
              to.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

void copyBytes(const Bytes& from, std::size_t from_at, Bytes& to, std::size_t to_at,
               std::size_t count) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(from_at), count,
              to.begin() + static_cast<std::ptrdiff_t>(to_at));
}

void zero(Bytes& to, std::size_t first, std::size_t last) {
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(first),
            to.begin() + static_cast<std::ptrdiff_t>(last + 1), std::uint8_t{0});
}

// ---- The four record mappings ---------------------------------------------

// 1110-byte BBS record -> 849 bytes.
void mapBbs(const Bytes& in, Bytes& out) {
  copyText(in, out, 0, 40);
  copyText(in, out, 41, 40);
  copyText(in, out, 82, 50);
  copyBytes(in, 133, out, 133, 8);
  for (std::size_t i = 0; i < 9; ++i) copyBytes(in, 141 + 8 * i, out, 141 + 8 * i, 8);
  for (const std::size_t at : {213u, 274u, 335u, 396u, 457u, 518u}) copyText(in, out, at, 60);
  copyBytes(in, 579, out, 579, 1);
  copyBytes(in, 580, out, 580, 1);
  copyText(in, out, 581, 3);
  copyText(in, out, 585, 60);
  copyText(in, out, 646, 60);
  copyBytes(in, 707, out, 707, 1);
  copyText(in, out, 708, 60);
  // Beta 1 769..829 is dropped; the small fields behind it move up 61 bytes.
  copyBytes(in, 830, out, 769, 1);
  copyBytes(in, 831, out, 770, 1);
  copyBytes(in, 832, out, 771, 2);
  copyBytes(in, 834, out, 773, 1);
  copyBytes(in, 835, out, 774, 1);
  copyBytes(in, 836, out, 775, 2);
  copyBytes(in, 838, out, 777, 2);
  zero(out, 779, 848);
}

// 400-byte area record -> 321 bytes.
void mapArea(const Bytes& in, Bytes& out) {
  copyText(in, out, 0, 30);
  copyBytes(in, 31, out, 31, 2);
  for (std::size_t i = 0; i < 30; ++i) copyBytes(in, 33 + 8 * i, out, 33 + 8 * i, 8);
  copyBytes(in, 273, out, 273, 8);
  copyBytes(in, 281, out, 281, 8);
  copyBytes(in, 289, out, 289, 1);
  copyBytes(in, 290, out, 290, 1);
  zero(out, 291, 320);
}

// 900-byte COMP record -> 600 bytes.
void mapComp(const Bytes& in, Bytes& out) {
  for (std::size_t k = 0; k < 12; ++k) copyText(in, out, 41 * k, 40);
  zero(out, 492, 599);
}

// 229-byte PASS record -> 120 bytes.
void mapPass(const Bytes& in, Bytes& out) {
  copyBytes(in, 0, out, 0, 8);
  copyText(in, out, 8, 20);
  copyBytes(in, 29, out, 29, 1);
  copyBytes(in, 30, out, 30, 1);
  copyBytes(in, 31, out, 31, 2);
  copyBytes(in, 33, out, 33, 2);
  zero(out, 35, 119);
}

// ---- Already converted many-record files ----------------------------------

// How a many-record file reads in one layout: every record's one text
// within its capacity, and every reserved byte zero.
struct Reading {
  bool textsFit = true;
  bool reservesZero = true;
};

// `records` read as records of `length` bytes whose text length byte is at
// `text` with capacity `capacity`, and whose bytes from `reserve` on are the
// reserve (none when `reserve` is `length`).
Reading readAs(const Bytes& records, std::size_t length, std::size_t text, std::size_t capacity,
               std::size_t reserve) {
  Reading reading;
  for (std::size_t at = 0; at + length <= records.size(); at += length) {
    if (records[at + text] > capacity) reading.textsFit = false;
    for (std::size_t i = reserve; i < length; ++i) {
      if (records[at + i] != 0) reading.reservesZero = false;
    }
  }
  return reading;
}

// Converted data: whole Beta 2 records whose texts fit, and either all
// reserves zero or no reading as whole Beta 1 records whose texts fit.
bool convertedAlready(const Bytes& data, std::size_t beta1Length, std::size_t beta2Length,
                      std::size_t text, std::size_t capacity, std::size_t reserve) {
  if (data.empty() || data.size() % beta2Length != 0) return false;
  const Reading beta2 = readAs(data, beta2Length, text, capacity, reserve);
  if (!beta2.textsFit) return false;
  if (beta2.reservesZero || data.size() % beta1Length != 0) return true;
  return !readAs(data, beta1Length, text, capacity, beta1Length).textsFit;
}

// Areas: the text at 0 holds up to 30 characters; the reserve is 291-320.
bool convertedAreas(const Bytes& data) { return convertedAlready(data, 400, 321, 0, 30, 291); }

// Passes: the text at 8 holds up to 20 characters; the reserve is 35-119.
bool convertedPasses(const Bytes& data) { return convertedAlready(data, 229, 120, 8, 20, 35); }

// ---- The directory as the tool sees it ------------------------------------

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry a data file name finds: the exact name, else the only entry
// equal to it ignoring ASCII case.
std::optional<std::string> lookUp(const Directory& dir, const std::string& name) {
  if (dir.count(name) != 0) return name;
  std::optional<std::string> found;
  for (const auto& [entry, ignored] : dir) {
    if (!sameIgnoringCase(entry, name)) continue;
    if (found) return std::nullopt;
    found = entry;
  }
  return found;
}

// The regular file that `name` leads to through links, if any.
std::optional<std::string> resolve(const Directory& dir, std::string name) {
  for (int hops = 0; hops < 8; ++hops) {
    const auto it = dir.find(name);
    if (it == dir.end()) return std::nullopt;
    if (!it->second.isLink()) return name;
    name = it->second.linkTarget;
  }
  return std::nullopt;
}

// The file a conversion opens for reading and writing: found, leading to a
// regular file, and with some write permission bit.
std::optional<std::string> openExisting(const Directory& dir, const std::string& name) {
  const auto found = lookUp(dir, name);
  if (!found) return std::nullopt;
  const auto target = resolve(dir, *found);
  if (!target || (dir.at(*target).mode & 0222) == 0) return std::nullopt;
  return target;
}

// ---- The run ----------------------------------------------------------------

struct Run {
  Directory files;
  std::vector<std::string> lines;
};

// The data file's target gets `converted` in one atomic replace through
// `temporary`, which is gone afterwards whatever it was before; the target
// keeps its permission bits and any link to it stays.
void replace(Run& run, const std::string& target, const std::string& temporary, Bytes converted) {
  run.files.erase(temporary);
  run.files[target].bytes = std::move(converted);
}

void convertOneRecord(Run& run, const std::string& name, std::size_t beta1_length,
                      std::size_t beta2_length, bool report_missing, const std::string& temporary,
                      void (*map)(const Bytes&, Bytes&)) {
  const auto target = openExisting(run.files, name);
  if (!target) {
    if (report_missing) run.lines.push_back("■ File not Found");
    return;
  }
  const Bytes& data = run.files.at(*target).bytes;
  if (data.size() < beta1_length) {
    run.lines.push_back("■ Already Converted!");
    return;
  }
  const Bytes record(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(beta1_length));
  Bytes converted(beta2_length, 0);
  map(record, converted);
  replace(run, *target, temporary, std::move(converted));
}

void convertManyRecords(Run& run, const std::string& name, std::size_t beta1_length,
                        std::size_t beta2_length, const std::string& temporary,
                        void (*map)(const Bytes&, Bytes&), bool (*converted_already)(const Bytes&)) {
  const auto target = openExisting(run.files, name);
  if (!target) {
    run.lines.push_back("■ File not Found");
    return;
  }
  const Bytes& data = run.files.at(*target).bytes;
  if (converted_already(data)) {
    run.lines.push_back("■ Already Converted!");
    return;
  }
  // One Beta 2 buffer for the whole file: a text shorter than the one before
  // leaves that one's later characters in place.
  Bytes buffer(beta2_length, 0);
  Bytes converted;
  std::size_t position = 0;
  while (position < data.size()) {
    if (data.size() - position < beta1_length) {
      run.lines.push_back("■ Already Converted!");
      position = data.size();
      continue;
    }
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(position);
    map(Bytes(first, first + static_cast<std::ptrdiff_t>(beta1_length)), buffer);
    converted.insert(converted.end(), buffer.begin(), buffer.end());
    position += beta1_length;
  }
  if (converted.empty()) {
    // The temporary file was created and erased again; the data file stays.
    run.files.erase(temporary);
    return;
  }
  replace(run, *target, temporary, std::move(converted));
}

}  // namespace

Entry file(Bytes bytes, unsigned mode) { return Entry{std::move(bytes), mode, {}}; }

Entry link(std::string target) { return Entry{{}, 0, std::move(target)}; }

Prediction predictRun(const Directory& input, Marker marker) {
  Run run{input, {"Beta 1 to Beta 2 Conversion", ""}};
  run.lines.push_back("■ Converting ZAVBBS.DAT");
  convertOneRecord(run, "ZAVBBS.DAT", 1110, 849, false, "ZAVBBS.$$$", mapBbs);
  run.lines.push_back("■ Converting ZAVAREAS.DAT");
  convertManyRecords(run, "ZAVAREAS.DAT", 400, 321, "ZAVAREAS.$$$", mapArea, convertedAreas);
  run.lines.push_back("■ Converting ZAVCOMP.DAT");
  convertOneRecord(run, "ZAVCOMP.DAT", 900, 600, true, "ZAVCOMP.$$$", mapComp);
  run.lines.push_back("■ Converting ZAVPASS.DAT");
  convertManyRecords(run, "ZAVPASS.DAT", 229, 120, "ZAVNODE.$$$", mapPass, convertedPasses);
  return Prediction{consoleLines(run.lines, marker), 0, std::move(run.files)};
}

Bytes consoleLines(const std::vector<std::string>& lines, Marker marker) {
  static const std::string kMarker = "■ ";
  Bytes out;
  for (const auto& line : lines) {
    std::string text = line;
    if (text.starts_with(kMarker)) {
      text = (marker == Marker::kUtf8 ? "\xE2\x96\xA0 " : "\xFE ") + text.substr(kMarker.size());
    }
    text += "\r\n";
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

}  // namespace b1tob2::test
