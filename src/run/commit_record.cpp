#include "run/commit_record.h"

#include <cstdint>

#include "run/console.h"

namespace b1tob2 {
namespace {

constexpr std::string_view kFirstLine = "B1TOB2 COMMIT";
constexpr std::string_view kLastLine = "END";

// Appends `line` and its line end to `text`.
void putLine(std::string& text, std::string_view line) {
  text += line;
  text += '\n';
}

// Appends `number` to `text` as a field, which ends with a '/'.
void putNumber(std::string& text, std::uint64_t number) {
  text += decimal(number);
  text += '/';
}

// Appends the fields of a file's state to `text`, as state() takes them.
void putState(std::string& text, const FileState& state, bool withDevice) {
  if (withDevice) putNumber(text, state.device);
  putNumber(text, state.file);
  putNumber(text, state.length);
  putNumber(text, static_cast<std::uint64_t>(state.modified));
}

// Takes `rest` up to its first `end` off its front, as `part` (without
// the `end`); false where `rest` holds no `end`.
bool cut(std::string_view& rest, char end, std::string_view& part) {
  const std::size_t at = rest.find(end);
  if (at == std::string_view::npos) return false;
  part = {rest.data(), at};
  rest.remove_prefix(at + 1);
  return true;
}

// Takes the next line off `text`, without its line end; false at the end
// of `text` or for a line without one.
bool nextLine(std::string_view& text, std::string_view& line) {
  if (!cut(text, '\n', line)) return false;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return true;
}

// Takes the next field off `fields` as a number, or as a name (never empty).
bool number(std::string_view& fields, std::uint64_t& value) {
  std::string_view digits;
  if (!cut(fields, '/', digits) || digits.empty() || digits.size() > 20) return false;
  value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}
bool name(std::string_view& fields, std::string& name) {
  std::string_view field;
  if (!cut(fields, '/', field) || field.empty()) return false;
  name = field;
  return true;
}

// Takes the fields of a file's state off `fields`: its device (where
// `withDevice`), its file number, length and modification time.
bool state(std::string_view& fields, FileState& state, bool withDevice) {
  state = {};
  std::uint64_t modified = 0;
  const bool read = (!withDevice || number(fields, state.device)) && number(fields, state.file) &&
                    number(fields, state.length) && number(fields, modified);
  state.modified = static_cast<std::int64_t>(modified);
  return read;
}

// Reads the fields of `line` into `entry`: all but the last end with a
// '/', and the last is "0" or "1".
bool parseEntry(std::string_view line, CommitEntry& entry) {
  std::uint64_t file = 0;
  const bool read = number(line, file) && file < 4 && number(line, entry.directoryDevice) &&
                    number(line, entry.directoryFile) && name(line, entry.dataName) && state(line, entry.data, false) &&
                    name(line, entry.temporaryName) && state(line, entry.temporary, true);
  entry.file = static_cast<std::size_t>(file);
  entry.keepOriginal = line == "1";
  return read && (entry.keepOriginal || line == "0");
}

}  // namespace

std::string recordText(const CommitRecord& record) {
  std::string text;
  putLine(text, kFirstLine);
  for (std::size_t i = 0; i < record.count; ++i) {
    const CommitEntry& e = record.entries[i];
    putNumber(text, e.file);
    putNumber(text, e.directoryDevice);
    putNumber(text, e.directoryFile);
    (text += e.dataName) += '/';
    putState(text, e.data, false);
    (text += e.temporaryName) += '/';
    putState(text, e.temporary, true);
    text += e.keepOriginal ? "1\n" : "0\n";
  }
  putLine(text, kLastLine);
  return text;
}

bool parseRecord(std::string_view text, CommitRecord& record) {
  record.count = 0;
  std::string_view line;
  if (!nextLine(text, line) || line != kFirstLine) return false;
  while (nextLine(text, line)) {
    if (line == kLastLine) return text.empty();
    if (record.count == record.entries.size() || !parseEntry(line, record.entries[record.count])) return false;
    ++record.count;
  }
  return false;
}

}  // namespace b1tob2
