#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// The run's console: whole lines on standard output, each ending CR LF (the
// conversion run's lines, on every host) or the host's line end (the tool's
// other texts), and written at once, so a failed write stops the run at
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

  Platform& platform_;
  bool hostLineEnd_;         // else CR LF
  std::string_view marker_;  // "\xFE" in code page 437, else its UTF-8 form
};

}  // namespace b1tob2
