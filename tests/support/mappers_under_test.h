#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>

#include "layouts/area_record.h"
#include "layouts/bbs_record.h"
#include "layouts/comp_record.h"
#include "layouts/pass_record.h"
#include "run/conversion_run.h"
#include "support/record_shapes.h"

namespace b1tob2::test {

// The tool's test of one record for converted data.
using RecordCheck = bool (*)(std::span<const std::uint8_t> beta2);

// One of the tool's record mappers, with the record shape it must follow.
struct MapperUnderTest {
  const char* name;
  RecordKind kind;
  RecordMapper map;
  RecordCheck isBeta2;  // the tool's test for converted data; null for one-record files

  const RecordShape& shape() const { return recordShapes()[kind]; }
};

// The four mappers, indexed by RecordKind.
inline constexpr std::array<MapperUnderTest, 4> kMappersUnderTest = {{
    {"mapBbsRecord", kBbs, mapBbsRecord, nullptr},
    {"mapAreaRecord", kArea, mapAreaRecord, isAreaRecordBeta2},
    {"mapCompRecord", kComp, mapCompRecord, nullptr},
    {"mapPassRecord", kPass, mapPassRecord, isPassRecordBeta2},
}};

// Names a mapper in test output.
inline void PrintTo(const MapperUnderTest& mapper, std::ostream* out) { *out << mapper.name; }

}  // namespace b1tob2::test
