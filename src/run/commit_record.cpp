#include "run/commit_record.h"

#include <cstdint>

namespace b1tob2 {
namespace {

constexpr std::string_view kFirstLine = "B1TOB2 COMMIT";
constexpr std::string_view kLastLine = "END";
constexpr std::size_t kFields = 13;

// The next line of `text` from `at` on, without its line end; false at the
// end of `text` or for a line without one.
bool nextLine(std::string_view text, std::size_t& at, std::string_view& line) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = end + 1;
  return true;
}

bool numberOf(std::string_view digits, std::uint64_t& value) {
  if (digits.empty() || digits.size() > 20) return false;
  value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool parseEntry(std::string_view line, CommitEntry& entry) {
  std::string_view fields[kFields];
  for (std::size_t i = 0; i < kFields; ++i) {
    const std::size_t slash = line.find('/');
    if ((slash == std::string_view::npos) != (i == kFields - 1)) return false;
    fields[i] = line.substr(0, slash);
    if (slash != std::string_view::npos) line.remove_prefix(slash + 1);
  }
  entry.dataName = fields[3];
  entry.temporaryName = fields[7];
  entry.keepOriginal = fields[12] == "1";
  std::uint64_t file = 0;
  std::uint64_t modified = 0;
  std::uint64_t written = 0;
  const bool read = numberOf(fields[0], file) && file < 4 && numberOf(fields[1], entry.directoryDevice) &&
                    numberOf(fields[2], entry.directoryFile) && numberOf(fields[4], entry.data.file) &&
                    numberOf(fields[5], entry.data.length) && numberOf(fields[6], modified) &&
                    numberOf(fields[8], entry.temporary.device) && numberOf(fields[9], entry.temporary.file) &&
                    numberOf(fields[10], entry.temporary.length) && numberOf(fields[11], written);
  entry.file = static_cast<std::size_t>(file);
  entry.data.modified = static_cast<std::int64_t>(modified);
  entry.temporary.modified = static_cast<std::int64_t>(written);
  return read && !entry.dataName.empty() && !entry.temporaryName.empty() && (fields[12] == "0" || entry.keepOriginal);
}

}  // namespace

std::string recordText(const CommitRecord& record) {
  std::string text(kFirstLine);
  text += '\n';
  for (std::size_t i = 0; i < record.count; ++i) {
    const CommitEntry& e = record.entries[i];
    for (const std::string& field :
         {std::to_string(e.file), std::to_string(e.directoryDevice), std::to_string(e.directoryFile), e.dataName,
          std::to_string(e.data.file), std::to_string(e.data.length),
          std::to_string(static_cast<std::uint64_t>(e.data.modified)), e.temporaryName,
          std::to_string(e.temporary.device), std::to_string(e.temporary.file), std::to_string(e.temporary.length),
          std::to_string(static_cast<std::uint64_t>(e.temporary.modified))}) {
      text += field;
      text += '/';
    }
    text += e.keepOriginal ? "1\n" : "0\n";
  }
  text += kLastLine;
  text += '\n';
  return text;
}

bool parseRecord(std::string_view text, CommitRecord& record) {
  record = CommitRecord{};
  std::size_t at = 0;
  std::string_view line;
  if (!nextLine(text, at, line) || line != kFirstLine) return false;
  while (nextLine(text, at, line)) {
    if (line == kLastLine) return at == text.size();
    if (record.count == record.entries.size() || !parseEntry(line, record.entries[record.count])) return false;
    ++record.count;
  }
  return false;
}

}  // namespace b1tob2
