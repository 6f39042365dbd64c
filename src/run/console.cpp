#include "run/console.h"

#include <string>

#include "io/runtime_stop.h"

namespace b1tob2 {

Console::Console(Platform& platform, LineEnd end)
    : platform_(platform),
      lineEnd_(end == LineEnd::kHost ? platform.lineEnd() : "\r\n"),
      marker_(platform.consoleIsUtf8() ? "\xE2\x96\xA0" : "\xFE") {}

void Console::useHostLineEnd() { lineEnd_ = platform_.lineEnd(); }

void Console::line(std::string_view text, std::source_location location) {
  std::string whole(text);
  whole += lineEnd_;
  mustSucceed(platform_, writeConsoleFully(platform_, whole), {"standard output", "write"}, location);
}

void Console::status(std::string_view text, std::source_location location) {
  std::string whole(marker_);
  whole += ' ';
  whole += text;
  line(whole, location);
}

void Console::note(std::string_view text) { errorLine("b1tob2: " + std::string(text)); }

void Console::errorLine(std::string_view text) {
  std::string whole(text);
  whole += platform_.lineEnd();
  std::string_view rest = whole;
  (void)writeFully(rest.data(), rest.size(), [&](const char* data, std::size_t size, std::size_t& put) {
    return platform_.writeStandardError(data, size, put);
  });
}

}  // namespace b1tob2
