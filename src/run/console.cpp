#include "run/console.h"

#include <string>

#include "run/runtime_stop.h"

namespace b1tob2 {

Console::Console(Platform& platform, LineEnd end)
    : platform_(platform),
      hostLineEnd_(end == LineEnd::kHost),
      marker_(platform.consoleIsUtf8() ? "\xE2\x96\xA0" : "\xFE") {}

void Console::useHostLineEnd() { hostLineEnd_ = true; }

void Console::line(std::string_view text, std::source_location location) {
  std::string whole(text);
  whole += hostLineEnd_ ? platform_.lineEnd() : "\r\n";
  mustSucceed(platform_, writeConsoleFully(platform_, whole), {"standard output", "write"}, location);
}

void Console::status(std::string_view text, std::source_location location) {
  std::string whole(marker_);
  whole += ' ';
  whole += text;
  line(whole, location);
}

void Console::note(std::string_view text) { writeError("b1tob2: ", text); }

void Console::errorLine(std::string_view text) { writeError({}, text); }

void Console::writeError(std::string_view prefix, std::string_view text) {
  std::string whole(prefix);
  whole += text;
  whole += platform_.lineEnd();
  std::string_view rest = whole;
  (void)writeFully(rest.data(), rest.size(), [&](const char* data, std::size_t size, std::size_t& put) {
    return platform_.writeStandardError(data, size, put);
  });
}

}  // namespace b1tob2
