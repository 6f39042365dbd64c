#pragma once

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVBBS.DAT holds one BBS record. Both layouts begin with these fields.
// clang-format off
inline constexpr auto kBbsRecordShared = std::to_array<Field>({
    // offset width kind               capacity
    {    0,  41, FieldKind::kText,     40},
    {   41,  41, FieldKind::kText,     40},
    {   82,  51, FieldKind::kText,     50},
    {  133,   8, FieldKind::kBlock,     0},
    {  141,  72, FieldKind::kBlock,     0},  // nine Block8
    {  213,  61, FieldKind::kText,     60},
    {  274,  61, FieldKind::kText,     60},
    {  335,  61, FieldKind::kText,     60},
    {  396,  61, FieldKind::kText,     60},
    {  457,  61, FieldKind::kText,     60},
    {  518,  61, FieldKind::kText,     60},
    {  579,   1, FieldKind::kByte,      0},
    {  580,   1, FieldKind::kByte,      0},
    {  581,   4, FieldKind::kText,      3},
    {  585,  61, FieldKind::kText,     60},
    {  646,  61, FieldKind::kText,     60},
    {  707,   1, FieldKind::kByte,      0},
    {  708,  61, FieldKind::kText,     60},
});

inline constexpr auto kBbsRecordBeta1 = makeLayout(1110, kBbsRecordShared, std::to_array<Field>({
    {  769,  61, FieldKind::kDropped,   0},
    {  830,   1, FieldKind::kByte,      0},
    {  831,   1, FieldKind::kByte,      0},
    {  832,   2, FieldKind::kWord,      0},
    {  834,   1, FieldKind::kByte,      0},
    {  835,   1, FieldKind::kByte,      0},
    {  836,   2, FieldKind::kWord,      0},
    {  838,   2, FieldKind::kWord,      0},
    {  840, 270, FieldKind::kDropped,   0},
}));

inline constexpr auto kBbsRecordBeta2 = makeLayout(849, kBbsRecordShared, std::to_array<Field>({
    {  769,   1, FieldKind::kByte,      0},
    {  770,   1, FieldKind::kByte,      0},
    {  771,   2, FieldKind::kWord,      0},
    {  773,   1, FieldKind::kByte,      0},
    {  774,   1, FieldKind::kByte,      0},
    {  775,   2, FieldKind::kWord,      0},
    {  777,   2, FieldKind::kWord,      0},
    {  779,  70, FieldKind::kReserved,  0},
}));
// clang-format on

static_assert(tilesExactly(kBbsRecordBeta1) && kBbsRecordBeta1.length == 1110);
static_assert(tilesExactly(kBbsRecordBeta2) && kBbsRecordBeta2.length == 849);

// The moves that build a Beta 2 record from a Beta 1 record (applyFieldMoves),
// paired at compile time.
inline constexpr auto kBbsMoves = pairFields<kBbsRecordBeta1, kBbsRecordBeta2>();

}  // namespace b1tob2
