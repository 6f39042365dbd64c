#pragma once

#include <span>

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVAREAS.DAT holds any number of area records. Both layouts begin with
// these fields.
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

inline constexpr auto AreaRecordBeta1 = makeLayout(400, kAreaRecordShared, std::to_array<Field>({
    {  291, 109, FieldKind::kDropped,   0},
}));

inline constexpr auto AreaRecordBeta2 = makeLayout(321, kAreaRecordShared, std::to_array<Field>({
    {  291,  30, FieldKind::kReserved,  0},
}));

static_assert(tilesExactly(AreaRecordBeta1) && AreaRecordBeta1.length == 400);
static_assert(tilesExactly(AreaRecordBeta2) && AreaRecordBeta2.length == 321);

// The steps from a Beta 1 to a Beta 2 record, paired at compile time.
inline constexpr auto kAreaMap = pairFields<AreaRecordBeta1, AreaRecordBeta2>();

// Fills the Beta 2 area record in `beta2` from the Beta 1 record in `beta1`.
void mapAreaRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2);

// Whether `record` (321 bytes) is a well-formed Beta 2 area record.
bool isAreaRecordBeta2(std::span<const std::uint8_t> record);

}  // namespace b1tob2
