#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace b1tob2::test {

// The content of a file, a record or the console, byte for byte.
using Bytes = std::vector<std::uint8_t>;

// The bytes of `text`.
inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace b1tob2::test
