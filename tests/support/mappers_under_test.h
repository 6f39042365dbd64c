#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

#include "layouts/record_layout.h"
#include "run/data_files.h"
#include "support/record_shapes.h"

namespace b1tob2::test {

// One of the tool's data files, seen as the conversion of its records,
// with the record shape that conversion must follow.
struct MapperUnderTest {
  const DataFile* file;  // in kDataFiles
  RecordKind kind;

  const RecordShape& shape() const { return recordShapes()[kind]; }
  // Builds the Beta 2 record from `beta1` as the run does.
  void map(std::span<const std::uint8_t> beta1, std::span<std::uint8_t> beta2) const {
    applyFieldMoves(file->moves, beta1, beta2);
  }
  // Whether the run ever asks if this file's records are converted data:
  // only for the files of many records.
  bool checksBeta2() const { return file->kind == FileKind::kManyRecords; }
  // The run's test of one record (Beta 2 length) for converted data: its
  // texts within capacity and its reserve zero.
  bool isBeta2(std::span<const std::uint8_t> record) const {
    return textsFit(file->beta2, record) && reserveIsZero(file->beta2, record);
  }
};

// The four data files of kDataFiles, in its order, which RecordKind follows.
inline constexpr auto kMappersUnderTest = [] {
  std::array<MapperUnderTest, kDataFiles.size()> mappers{};
  for (std::size_t i = 0; i < mappers.size(); ++i) mappers[i] = {&kDataFiles[i], static_cast<RecordKind>(i)};
  return mappers;
}();

// Names a mapper in test output by its data file.
inline void PrintTo(const MapperUnderTest& mapper, std::ostream* out) { *out << mapper.file->name; }

}  // namespace b1tob2::test
