#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/bytes.h"

// What a conversion does to each kind of record, written down byte range by
// byte range from the record descriptions alone. It shares nothing with the
// tool's layout tables, so the tests and the fuzz targets can check the
// tool's tables against it.
namespace b1tob2::test {

// A text field at the same offset in both layouts: a length byte, then
// `capacity` characters.
struct TextAt {
  std::uint16_t offset;
  std::uint8_t capacity;
};

// `count` bytes carried over unchanged from Beta 1 offset `from` to Beta 2
// offset `to`.
struct CopyRun {
  std::uint16_t from;
  std::uint16_t to;
  std::uint16_t count;
};

// The bytes [begin, end) of a record.
struct ByteRange {
  std::uint16_t begin;
  std::uint16_t end;
};

// One kind of record: its two lengths and where every Beta 2 byte comes from.
struct RecordShape {
  const char* name;
  std::uint16_t beta1Length;
  std::uint16_t beta2Length;
  std::vector<TextAt> texts;
  std::vector<CopyRun> copies;
  std::vector<ByteRange> dropped;  // Beta 1 bytes that are not carried over
  ByteRange reserved;              // Beta 2 bytes that are always 0
};

// The record kinds in the order the run handles their files.
enum RecordKind : std::size_t { kBbs, kArea, kComp, kPass };

// The four shapes, indexed by RecordKind.
const std::array<RecordShape, 4>& recordShapes();

// The Beta 2 record that mapping `beta1` into a buffer holding `previous`
// must give: text lengths clamped to capacity, characters and other fields
// copied, bytes behind each text length as `previous` had them, the reserve
// zero.
Bytes expectedBeta2(const RecordShape& shape, std::span<const std::uint8_t> previous,
                    std::span<const std::uint8_t> beta1);

// Whether `record` (Beta 2 length) is one a conversion could have written:
// every text length within its capacity, every reserved byte 0.
bool isWellFormedBeta2(const RecordShape& shape, std::span<const std::uint8_t> record);

// Whether a many-record file holding `bytes` counts as converted: a
// non-zero whole number of Beta 2 records, each with its texts within
// capacity, and either every reserve zero, or a length that is no whole
// number of Beta 1 records, or some whole Beta 1 record (texts at the
// offsets both layouts share) with a text length above capacity. A later
// program may have written the reserve; only data that also reads as whole
// Beta 1 records is taken for Beta 1 then.
bool holdsOnlyBeta2Records(const RecordShape& shape, std::span<const std::uint8_t> bytes);

// What Beta 2 byte `offset` of `record` is (a length byte, a character, a
// byte behind a text length, a copied or a reserved byte), for a message.
std::string describeBeta2Byte(const RecordShape& shape, std::span<const std::uint8_t> record, std::size_t offset);

// Empty when `shape` accounts for every byte of both records exactly once,
// else what is wrong with it.
std::string tilingFault(const RecordShape& shape);

}  // namespace b1tob2::test
