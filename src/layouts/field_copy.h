#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace b1tob2 {

// Copies a length-prefixed text field into one of `capacity` characters:
// the target's length byte becomes min(source length, capacity) and that
// many characters follow it. The target's bytes after the length are not
// written: they keep what the buffer held before.
inline void copyText(const std::uint8_t* source, std::uint8_t* target, std::uint8_t capacity) {
  const std::uint8_t length = source[0] < capacity ? source[0] : capacity;
  target[0] = length;
  std::memcpy(target + 1, source + 1, length);
}

// Copies `count` bytes unchanged: a Block8, an array of them, a byte or a
// little-endian word.
inline void copyBlock(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
  std::memcpy(target, source, count);
}

// Sets `count` bytes to 0.
inline void zeroFill(std::uint8_t* target, std::size_t count) { std::memset(target, 0, count); }

}  // namespace b1tob2
