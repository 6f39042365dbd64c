#pragma once

#include <span>

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVPASS.DAT holds any number of PASS records. Both layouts begin with
// these fields.
inline constexpr auto kPassRecordShared = std::to_array<Field>({
    // offset width kind               capacity
    {    0,   8, FieldKind::kBlock,     0},
    {    8,  21, FieldKind::kText,     20},
    {   29,   1, FieldKind::kByte,      0},
    {   30,   1, FieldKind::kByte,      0},
    {   31,   2, FieldKind::kWord,      0},
    {   33,   2, FieldKind::kWord,      0},
});

inline constexpr auto PassRecordBeta1 = makeLayout(229, kPassRecordShared, std::to_array<Field>({
    {   35, 194, FieldKind::kDropped,   0},
}));

inline constexpr auto PassRecordBeta2 = makeLayout(120, kPassRecordShared, std::to_array<Field>({
    {   35,  85, FieldKind::kReserved,  0},
}));

static_assert(tilesExactly(PassRecordBeta1) && PassRecordBeta1.length == 229);
static_assert(tilesExactly(PassRecordBeta2) && PassRecordBeta2.length == 120);

// The steps from a Beta 1 to a Beta 2 record, paired at compile time.
inline constexpr auto kPassMap = pairFields<PassRecordBeta1, PassRecordBeta2>();

// Fills the Beta 2 PASS record in `beta2` from the Beta 1 record in `beta1`.
void mapPassRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2);

// Whether `record` (120 bytes) is a well-formed Beta 2 PASS record.
bool isPassRecordBeta2(std::span<const std::uint8_t> record);

}  // namespace b1tob2
