#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "layouts/field_copy.h"

namespace b1tob2 {

// What a field of a record holds, and so how it is carried over.
enum class FieldKind : std::uint8_t {
  kText,      // length byte + `capacity` characters, copied with copyText
  kBlock,     // Block8 or an array of them, copied byte for byte
  kByte,      // 1 byte, copied unchanged
  kWord,      // 2 bytes, little-endian, copied unchanged
  kDropped,   // Beta 1 only: not carried over
  kReserved,  // Beta 2 only: always 0
};

// One field: where it starts, how many bytes it takes, what it holds, and
// for text its capacity in characters (0 for every other kind).
struct Field {
  std::uint16_t offset;
  std::uint16_t width;
  FieldKind kind;
  std::uint8_t capacity;
};

// A record layout: its length and its fields, in offset order.
template <std::size_t N>
struct Layout {
  std::uint16_t length;
  std::array<Field, N> fields;
};

// A layout of `length` bytes whose fields are those of `parts`, one part
// after the other: layouts that share their first fields share that part.
template <std::size_t... N>
consteval auto makeLayout(std::uint16_t length, const std::array<Field, N>&... parts) {
  Layout<(N + ...)> layout{length, {}};
  std::size_t next = 0;
  const auto append = [&](const auto& part) {
    for (const Field& field : part) layout.fields[next++] = field;
  };
  (append(parts), ...);
  return layout;
}

// Whether the fields of `layout` tile its record exactly, one after another
// from byte 0 to its last byte, each with the width its kind implies.
template <std::size_t N>
constexpr bool tilesExactly(const Layout<N>& layout) {
  using enum FieldKind;
  std::size_t next = 0;
  for (const Field& field : layout.fields) {
    if (field.offset != next || field.width == 0) return false;
    switch (field.kind) {
      case kText:
        if (field.width != field.capacity + 1) return false;
        break;
      case kBlock:
        if (field.width % 8 != 0 || field.capacity != 0) return false;
        break;
      case kByte:
        if (field.width != 1 || field.capacity != 0) return false;
        break;
      case kWord:
        if (field.width != 2 || field.capacity != 0) return false;
        break;
      case kDropped:
      case kReserved:
        if (field.capacity != 0) return false;
        break;
    }
    next += field.width;
  }
  return next == layout.length;
}

// One step of a conversion: carry a field from a Beta 1 offset to a Beta 2
// offset, or (kReserved) zero a Beta 2 range.
struct FieldMove {
  FieldKind kind;
  std::uint16_t from;
  std::uint16_t to;
  std::uint16_t width;
  std::uint8_t capacity;
};

// Reached only while pairing layouts at compile time, where calling a
// function that is not constexpr stops the compilation with `why` in its
// message. Never defined: no code calls it at run time.
void layoutsDontPair(const char* why);

// Pairs two layouts: the k-th carried field of Beta 1 (all but the dropped
// ones) goes to the k-th carried field of Beta 2 (all but the reserved
// ones), which must be of the same kind, width and capacity; every reserved
// Beta 2 range is zeroed. The moves come in the Beta 2 layout's order.
// Layouts that don't pair fail to compile.
template <const auto& beta1, const auto& beta2>
consteval auto pairFields() {
  using enum FieldKind;
  static_assert(tilesExactly(beta1) && tilesExactly(beta2));
  std::array<FieldMove, beta2.fields.size()> moves{};
  std::size_t source = 0;
  for (std::size_t i = 0; i < beta2.fields.size(); ++i) {
    const Field& to = beta2.fields[i];
    if (to.kind == kDropped) layoutsDontPair("a Beta 2 layout drops nothing");
    if (to.kind == kReserved) {
      moves[i] = {to.kind, 0, to.offset, to.width, 0};
      continue;
    }
    while (source < beta1.fields.size() && beta1.fields[source].kind == kDropped) ++source;
    if (source == beta1.fields.size()) layoutsDontPair("Beta 2 has a field that Beta 1 lacks");
    const Field& from = beta1.fields[source++];
    if (from.kind == kReserved) layoutsDontPair("a Beta 1 layout has no reserve");
    if (from.kind != to.kind || from.width != to.width || from.capacity != to.capacity) {
      layoutsDontPair("paired fields differ in kind, width or capacity");
    }
    moves[i] = {to.kind, from.offset, to.offset, to.width, to.capacity};
  }
  while (source < beta1.fields.size()) {
    if (beta1.fields[source++].kind != kDropped) layoutsDontPair("a Beta 1 field is not carried over");
  }
  return moves;
}

// Builds the Beta 2 record in `beta2` from the Beta 1 record in `beta1`,
// move by move in order. Bytes of `beta2` that no move writes (behind a
// text's length) keep their earlier content. Every move must lie within
// both records.
void applyFieldMoves(std::span<const FieldMove> moves, std::span<const std::uint8_t> beta1,
                     std::span<std::uint8_t> beta2);

// A layout seen without its field count, so that layouts of every file
// fit one type.
struct LayoutView {
  std::uint16_t length;
  std::span<const Field> fields;
};

template <std::size_t N>
constexpr LayoutView viewOf(const Layout<N>& layout) {
  return {layout.length, layout.fields};
}

// Whether every text of `record` holds a length within its capacity, as
// the application that writes `layout` keeps it.
inline bool textsFit(const LayoutView& layout, std::span<const std::uint8_t> record) {
  using enum FieldKind;
  assert(record.size() >= layout.length);
  for (const Field& field : layout.fields) {
    if (field.kind == kText && record[field.offset] > field.capacity) return false;
  }
  return true;
}

// Whether every reserved byte of `record` is zero, as a conversion leaves it.
inline bool reserveIsZero(const LayoutView& layout, std::span<const std::uint8_t> record) {
  using enum FieldKind;
  assert(record.size() >= layout.length);
  for (const Field& field : layout.fields) {
    if (field.kind != kReserved) continue;
    for (std::size_t i = 0; i < field.width; ++i) {
      if (record[field.offset + i] != 0) return false;
    }
  }
  return true;
}

}  // namespace b1tob2
