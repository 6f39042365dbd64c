#pragma once

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVPASS.DAT holds any number of PASS records. Both layouts begin with
// these fields.
// clang-format off
inline constexpr auto kPassRecordShared = std::to_array<Field>({
    // offset width kind               capacity
    {    0,   8, FieldKind::kBlock,     0},
    {    8,  21, FieldKind::kText,     20},
    {   29,   1, FieldKind::kByte,      0},
    {   30,   1, FieldKind::kByte,      0},
    {   31,   2, FieldKind::kWord,      0},
    {   33,   2, FieldKind::kWord,      0},
});

inline constexpr auto kPassRecordBeta1 = makeLayout(229, kPassRecordShared, std::to_array<Field>({
    {   35, 194, FieldKind::kDropped,   0},
}));

inline constexpr auto kPassRecordBeta2 = makeLayout(120, kPassRecordShared, std::to_array<Field>({
    {   35,  85, FieldKind::kReserved,  0},
}));
// clang-format on

static_assert(tilesExactly(kPassRecordBeta1) && kPassRecordBeta1.length == 229);
static_assert(tilesExactly(kPassRecordBeta2) && kPassRecordBeta2.length == 120);

// The moves that build a Beta 2 record from a Beta 1 record (applyFieldMoves),
// paired at compile time.
inline constexpr auto kPassMoves = pairFields<kPassRecordBeta1, kPassRecordBeta2>();

}  // namespace b1tob2
