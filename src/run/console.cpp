#include "run/console.h"

#include <string>

#include "run/runtime_stop.h"

// Whether a console of the build's host may be UTF-8 at all: the DOS
// build's never is (code page 437), so it keeps no UTF-8 decoder.
#ifndef B1TOB2_UTF8_CONSOLES
#define B1TOB2_UTF8_CONSOLES 1
#endif

namespace b1tob2 {
namespace {

constexpr bool kUtf8Consoles = B1TOB2_UTF8_CONSOLES;

// What a failed write to the console names.
constexpr Subject kStandardOutput{"standard output", "write"};
// What each note begins with.
constexpr std::string_view kNotePrefix = "b1tob2: ";
constexpr std::string_view kCrLf = "\r\n";
// What each status line begins with: a black square, in UTF-8 and in code
// page 437, and a space.
constexpr std::string_view kMarkerUtf8 = "\xE2\x96\xA0 ";
constexpr std::string_view kMarker437 = "\xFE ";

// The length of the valid UTF-8 sequence at the start of `text` that
// encodes no control character, or 0 where it has none (a lone or
// overlong byte, a surrogate, a code point above U+10FFFF, U+0080 to
// U+009F).
std::size_t printableSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || text.size() < length) return 0;
  unsigned long code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};  // C1 and overlong forms below
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string decimal(std::uint64_t value) {
  char digits[20];  // UINT64_MAX has 20
  std::size_t first = sizeof digits;
  do {
    digits[--first] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::string(digits + first, sizeof digits - first);
}

std::string filled(const char* pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  for (; *pattern != '\0'; ++pattern) {
    const auto value = static_cast<std::size_t>(pattern[1] - '1');
    if (*pattern == '%' && value < values.size()) {
      text.append(values.begin()[value]);
      ++pattern;
    } else {
      text += *pattern;
    }
  }
  return text;
}

std::string shownText(std::string_view text, bool utf8) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    std::size_t keep = byte >= 0x20 && byte != 0x7F ? 1 : 0;
    if (kUtf8Consoles && utf8 && byte >= 0x80) keep = printableSequence(text);
    if (keep == 0) {
      shown += '\\';
      shown += static_cast<char>('0' + (byte >> 6));
      shown += static_cast<char>('0' + (byte >> 3 & 7));
      shown += static_cast<char>('0' + (byte & 7));
      keep = 1;
    } else {
      shown.append(text.substr(0, keep));
    }
    text.remove_prefix(keep);
  }
  return shown;
}

Console::Console(Platform& platform, LineEnd end)
    : platform_(platform),
      utf8_(platform.consoleIsUtf8()),
      hostLineEnd_(end == LineEnd::kHost),
      marker_(utf8_ ? kMarkerUtf8 : kMarker437) {}

void Console::useHostLineEnd() { hostLineEnd_ = true; }

void Console::line(std::string_view text, std::source_location location) { writeLine({}, text, location); }

void Console::status(std::string_view text, std::source_location location) { writeLine(marker_, text, location); }

void Console::writeLine(std::string_view prefix, std::string_view text, const std::source_location& location) {
  std::string whole(prefix);
  whole += shownText(text, utf8_);
  whole += hostLineEnd_ ? platform_.lineEnd() : kCrLf;
  mustSucceed(platform_, writeConsoleFully(platform_, whole), kStandardOutput, location);
}

void Console::note(std::string_view text) { writeError(kNotePrefix, text); }

void Console::errorLine(std::string_view text) { writeError({}, text); }

void Console::writeError(std::string_view prefix, std::string_view text) {
  std::string whole(prefix);
  whole += shownText(text, utf8_);
  whole += platform_.lineEnd();
  std::string_view rest = whole;
  (void)writeFully(rest.data(), rest.size(), [&](const char* data, std::size_t size, std::size_t& put) {
    return platform_.writeStandardError(data, size, put);
  });
}

}  // namespace b1tob2
