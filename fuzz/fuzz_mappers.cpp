// Any bytes, cut into Beta 1 records, go through each mapper into one Beta 2
// buffer that is reused as the run reuses it. Every byte of every Beta 2
// record must be what the record shapes say; dropped Beta 1 bytes must not
// matter; the Beta 1 record must stay as it was; and the mapped many-record
// records must pass the tool's own test for converted data, which must agree
// with the shapes on any record.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "failure.h"
#include "support/mappers_under_test.h"
#include "support/record_shapes.h"

namespace b1tob2::fuzz {
namespace {

using test::Bytes;
using test::ByteRange;
using test::MapperUnderTest;
using test::RecordShape;

std::string hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

void checkMapper(const MapperUnderTest& mapper, std::span<const std::uint8_t> input) {
  const RecordShape& shape = mapper.shape();
  const std::size_t length = shape.beta1Length;
  // Buffers of exactly the record lengths, so a stray access is a
  // sanitizer report. The Beta 2 buffer starts zero, as in a run.
  Bytes beta2(shape.beta2Length, 0);
  const std::size_t records = input.empty() ? 1 : (input.size() + length - 1) / length;
  for (std::size_t r = 0; r < records; ++r) {
    const std::string where = std::string(mapper.file->name) + ", record " + std::to_string(r + 1);
    Bytes beta1(length, 0);
    for (std::size_t i = 0; i < length && r * length + i < input.size(); ++i) {
      beta1[i] = input[r * length + i];
    }
    const Bytes source = beta1;
    const Bytes want = test::expectedBeta2(shape, beta2, beta1);
    Bytes sameStart = beta2;

    mapper.map(beta1, beta2);
    if (beta1 != source) fail(where + ": the mapper changed its Beta 1 record");
    if (beta2 != want) {
      const auto i =
          static_cast<std::size_t>(std::mismatch(beta2.begin(), beta2.end(), want.begin()).first - beta2.begin());
      fail(where + ", Beta 2 byte " + std::to_string(i) + " (" + test::describeBeta2Byte(shape, want, i) + "): got " +
           hex(beta2[i]) + ", want " + hex(want[i]));
    }

    Bytes otherDropped = beta1;
    for (const ByteRange& range : shape.dropped) {
      for (std::size_t i = range.begin; i < range.end; ++i) otherDropped[i] ^= 0xFF;
    }
    mapper.map(otherDropped, sameStart);
    if (sameStart != beta2) fail(where + ": the Beta 2 record depends on dropped Beta 1 bytes");

    if (!mapper.checksBeta2()) continue;
    if (!mapper.isBeta2(beta2)) fail(where + ": a mapped record is not taken for converted data");
    // One byte changed, at a place and to a value taken from the dropped
    // end of the record: sometimes a text length above capacity or a
    // non-zero reserved byte, sometimes harmless.
    Bytes changed = beta2;
    const std::size_t at = (beta1[length - 1] | std::size_t{beta1[length - 2]} << 8) % changed.size();
    changed[at] = beta1[length - 3];
    if (mapper.isBeta2(changed) != test::isWellFormedBeta2(shape, changed)) {
      fail(where + ": the test for converted data says " + (mapper.isBeta2(changed) ? "yes" : "no") +
           " to a record whose byte " + std::to_string(at) + " (" + test::describeBeta2Byte(shape, changed, at) +
           ") is " + hex(changed[at]));
    }
  }
}

}  // namespace
}  // namespace b1tob2::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const auto& shape : b1tob2::test::recordShapes()) {
    const std::string fault = b1tob2::test::tilingFault(shape);
    if (!fault.empty()) b1tob2::fuzz::fail("record shape: " + fault);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  for (const auto& mapper : b1tob2::test::kMappersUnderTest) b1tob2::fuzz::checkMapper(mapper, input);
  return 0;
}
