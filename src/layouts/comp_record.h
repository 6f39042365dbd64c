#pragma once

#include <span>

#include "layouts/record_layout.h"

namespace b1tob2 {

// ZAVCOMP.DAT holds one COMP record. Both layouts begin with these twelve
// text fields.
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

inline constexpr auto CompRecordBeta1 = makeLayout(900, kCompRecordShared, std::to_array<Field>({
    {  492, 408, FieldKind::kDropped,   0},
}));

inline constexpr auto CompRecordBeta2 = makeLayout(600, kCompRecordShared, std::to_array<Field>({
    {  492, 108, FieldKind::kReserved,  0},
}));

static_assert(tilesExactly(CompRecordBeta1) && CompRecordBeta1.length == 900);
static_assert(tilesExactly(CompRecordBeta2) && CompRecordBeta2.length == 600);

// The steps from a Beta 1 to a Beta 2 record, paired at compile time.
inline constexpr auto kCompMap = pairFields<CompRecordBeta1, CompRecordBeta2>();

// Fills the Beta 2 COMP record in `beta2` from the Beta 1 record in `beta1`.
void mapCompRecord(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2);

}  // namespace b1tob2
