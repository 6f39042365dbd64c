#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace b1tob2::test {

// The content of a file, a record or the console, byte for byte.
using Bytes = std::vector<std::uint8_t>;

// The bytes of `text`.
inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// `bytes` (a console, say) for a failure message: ASCII as it is, a line
// feed as \n and a new line, every other byte as \xHH.
inline std::string printable(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (b == '\n') {
      out += "\\n\n";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
    }
  }
  return out;
}

}  // namespace b1tob2::test
