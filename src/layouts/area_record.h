#pragma once

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVAREAS.DAT holds any number of area records. Both layouts begin with
// these fields.
// clang-format off
inline constexpr auto kAreaRecordShared = std::to_array<Field>({
    // offset width kind               capacity
    {    0,  31, FieldKind::kText,     30},
    {   31,   2, FieldKind::kWord,      0},
    {   33, 240, FieldKind::kBlock,     0},  // thirty Block8
    {  273,   8, FieldKind::kBlock,     0},
    {  281,   8, FieldKind::kBlock,     0},
    {  289,   1, FieldKind::kByte,      0},
    {  290,   1, FieldKind::kByte,      0},
});

inline constexpr auto kAreaRecordBeta1 = makeLayout(400, kAreaRecordShared, std::to_array<Field>({
    {  291, 109, FieldKind::kDropped,   0},
}));

inline constexpr auto kAreaRecordBeta2 = makeLayout(321, kAreaRecordShared, std::to_array<Field>({
    {  291,  30, FieldKind::kReserved,  0},
}));
// clang-format on

static_assert(tilesExactly(kAreaRecordBeta1) && kAreaRecordBeta1.length == 400);
static_assert(tilesExactly(kAreaRecordBeta2) && kAreaRecordBeta2.length == 321);

// The moves that build a Beta 2 record from a Beta 1 record (applyFieldMoves),
// paired at compile time.
inline constexpr auto kAreaMoves = pairFields<kAreaRecordBeta1, kAreaRecordBeta2>();

}  // namespace b1tob2
