#pragma once

#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// `text` as a terminal is to show it, for every text the tool prints,
// since much of it comes from outside (a name found in a directory, a lock
// file's line, a host's words): each control character (C0, DEL, and on a
// UTF-8 console C1) and, on a UTF-8 console, each byte that is no part of
// valid UTF-8 becomes its octal escape ("\033", "\302\233"), so that no
// text of a directory reaches the terminal as a command (moving the
// cursor, clearing the screen, setting a window's title). Every other byte
// stays as it is; a console that is not UTF-8 is code page 437, whose
// upper half is all characters. A build whose host has no UTF-8 console
// (DOS, B1TOB2_UTF8_CONSOLES=0) shows every text as code page 437.
std::string shownText(std::string_view text, bool utf8);

// `pattern` with each "%1" to "%9" in it replaced by that value of
// `values` (from 1): a text put together by one call, where a chain of +
// takes a temporary string per part and several times the code.
std::string filled(const char* pattern, std::initializer_list<std::string_view> values);

// `value` in decimal digits, for every number the tool's texts show.
std::string decimal(std::uint64_t value);

// The run's console: whole lines on standard output, each ending CR LF (the
// conversion run's lines, on every host) or the host's line end (the tool's
// other texts), each text as shownText shows it, and written at once, so a failed write stops the run at
// that very line (must-succeed, reported at the caller's site); and notes
// on standard error that say why a run waits or stops.
class Console {
 public:
  enum class LineEnd : std::uint8_t { kCrLf, kHost };

  explicit Console(Platform& platform, LineEnd end = LineEnd::kCrLf);

  // Ends the lines written from now on the host's way.
  void useHostLineEnd();
  // Writes `text` as one line.
  void line(std::string_view text, std::source_location location = std::source_location::current());
  // Writes a status line: the marker, a space, then `text`.
  void status(std::string_view text, std::source_location location = std::source_location::current());
  // Writes "b1tob2: ", `text` and the host's line end to standard error, as
  // one write. A failed write is ignored: what the run did is on standard
  // output and in its exit status.
  void note(std::string_view text);
  // Writes `text` and the host's line end to standard error, as one write;
  // a failed write is ignored, as for note.
  void errorLine(std::string_view text);

 private:
  // `prefix`, `text` and the host's line end on standard error, as one write.
  void writeError(std::string_view prefix, std::string_view text);
  // Writes `prefix`, `text` as shownText shows it and the line end to
  // standard output, as one write.
  void writeLine(std::string_view prefix, std::string_view text, const std::source_location& location);

  Platform& platform_;
  bool utf8_;
  bool hostLineEnd_;         // else CR LF
  std::string_view marker_;  // "\xFE " in code page 437, else the UTF-8 form and a space
};

}  // namespace b1tob2
