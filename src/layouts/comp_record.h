#pragma once

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVCOMP.DAT holds one COMP record. Both layouts begin with these twelve
// text fields.
// clang-format off
inline constexpr auto kCompRecordShared = std::to_array<Field>({
    // offset width kind               capacity
    {    0,  41, FieldKind::kText,     40},
    {   41,  41, FieldKind::kText,     40},
    {   82,  41, FieldKind::kText,     40},
    {  123,  41, FieldKind::kText,     40},
    {  164,  41, FieldKind::kText,     40},
    {  205,  41, FieldKind::kText,     40},
    {  246,  41, FieldKind::kText,     40},
    {  287,  41, FieldKind::kText,     40},
    {  328,  41, FieldKind::kText,     40},
    {  369,  41, FieldKind::kText,     40},
    {  410,  41, FieldKind::kText,     40},
    {  451,  41, FieldKind::kText,     40},
});

inline constexpr auto kCompRecordBeta1 = makeLayout(900, kCompRecordShared, std::to_array<Field>({
    {  492, 408, FieldKind::kDropped,   0},
}));

inline constexpr auto kCompRecordBeta2 = makeLayout(600, kCompRecordShared, std::to_array<Field>({
    {  492, 108, FieldKind::kReserved,  0},
}));
// clang-format on

static_assert(tilesExactly(kCompRecordBeta1) && kCompRecordBeta1.length == 900);
static_assert(tilesExactly(kCompRecordBeta2) && kCompRecordBeta2.length == 600);

// The moves that build a Beta 2 record from a Beta 1 record (applyFieldMoves),
// paired at compile time.
inline constexpr auto kCompMoves = pairFields<kCompRecordBeta1, kCompRecordBeta2>();

}  // namespace b1tob2
