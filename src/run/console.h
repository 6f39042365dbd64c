#pragma once

#include <source_location>
#include <string_view>

#include "io/platform.h"

namespace b1tob2 {

// The run's console: whole lines on standard output, each ending CR LF and
// written at once, so a failed write stops the run at that very line
// (must-succeed, reported at the caller's site); and notes on standard
// error that say why a run waits or stops.
class Console {
 public:
  explicit Console(Platform& platform);

  // Writes `text` as one line.
  void line(std::string_view text,
            std::source_location location = std::source_location::current());
  // Writes a status line: the marker, a space, then `text`.
  void status(std::string_view text,
              std::source_location location = std::source_location::current());
  // Writes "b1tob2: ", `text` and the host's line end to standard error, as
  // one write. A failed write is ignored: what the run did is on standard
  // output and in its exit status.
  void note(std::string_view text);

 private:
  Platform& platform_;
  std::string_view marker_;  // "\xFE" in code page 437, else its UTF-8 form
};

}  // namespace b1tob2
