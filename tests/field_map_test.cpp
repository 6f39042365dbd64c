// Each mapper against hand-built records. The expected bytes come from the
// record shapes (support/record_shapes.h), written out byte range by byte
// range apart from the tables the mappers use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "support/bytes.h"
#include "support/mappers_under_test.h"
#include "support/record_shapes.h"

namespace b1tob2::test {
namespace {

// A Beta 1 record whose every byte differs from its neighbours, with each
// text full to its capacity, so that every carried byte is copied.
Bytes fullRecord(const RecordShape& shape, std::uint8_t salt) {
  Bytes record(shape.beta1Length);
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<std::uint8_t>(i * 7 + salt);
  }
  for (const TextAt& text : shape.texts) record[text.offset] = text.capacity;
  return record;
}

// The Beta 2 record `mapper` makes of `beta1` in a buffer holding `previous`.
Bytes mapped(const MapperUnderTest& mapper, const Bytes& beta1, Bytes previous) {
  mapper.map(beta1, previous);
  return previous;
}

TEST(RecordShapes, AccountForEveryByteOfBothLayoutsExactlyOnce) {
  for (const RecordShape& shape : recordShapes()) {
    EXPECT_EQ(tilingFault(shape), "") << shape.name;
  }
}

TEST(RecordShapes, TilingFaultNamesAGapAndAnOverlap) {
  RecordShape gap = recordShapes()[kPass];
  gap.copies.pop_back();
  EXPECT_NE(tilingFault(gap), "");
  RecordShape overlap = recordShapes()[kArea];
  overlap.reserved.begin = 290;
  EXPECT_NE(tilingFault(overlap), "");
}

class MapperTest : public ::testing::TestWithParam<MapperUnderTest> {};

TEST_P(MapperTest, CarriesEveryFieldToItsPlaceAndZeroesTheReserve) {
  const MapperUnderTest& mapper = GetParam();
  const RecordShape& shape = mapper.shape();
  const Bytes beta1 = fullRecord(shape, 3);
  const Bytes used(shape.beta2Length, 0xFF);  // a used buffer: the reserve must still end up 0
  EXPECT_EQ(mapped(mapper, beta1, used), expectedBeta2(shape, used, beta1));
}

TEST_P(MapperTest, DroppedBytesDoNotReachBeta2) {
  const MapperUnderTest& mapper = GetParam();
  const RecordShape& shape = mapper.shape();
  const Bytes first = fullRecord(shape, 3);
  Bytes second = first;
  for (const ByteRange& range : shape.dropped) {
    for (std::size_t i = range.begin; i < range.end; ++i) second[i] = static_cast<std::uint8_t>(~first[i]);
  }
  const Bytes start(shape.beta2Length, 0);
  EXPECT_EQ(mapped(mapper, first, start), mapped(mapper, second, start));
}

// A zero record into a used buffer: every copied byte, text length and
// reserved byte becomes 0, and only the bytes behind the (empty) texts keep
// the buffer's earlier content.
TEST_P(MapperTest, ZeroRecordOverwritesAUsedBufferButBehindItsTexts) {
  const MapperUnderTest& mapper = GetParam();
  const RecordShape& shape = mapper.shape();
  const Bytes zero(shape.beta1Length, 0);
  const Bytes used(shape.beta2Length, 0xA5);
  const Bytes got = mapped(mapper, zero, used);
  EXPECT_EQ(got, expectedBeta2(shape, used, zero));
  std::size_t kept = 0;
  for (const TextAt& text : shape.texts) kept += text.capacity;
  EXPECT_EQ(static_cast<std::size_t>(std::count(got.begin(), got.end(), 0xA5)), kept);
}

TEST_P(MapperTest, TextLongerThanItsCapacityIsClamped) {
  const MapperUnderTest& mapper = GetParam();
  const RecordShape& shape = mapper.shape();
  for (const TextAt& text : shape.texts) {
    Bytes beta1 = fullRecord(shape, 11);
    beta1[text.offset] = 200;
    const Bytes start(shape.beta2Length, 0);
    const Bytes got = mapped(mapper, beta1, start);
    ASSERT_EQ(got[text.offset], text.capacity) << shape.name << " text at " << text.offset;
    EXPECT_EQ(got, expectedBeta2(shape, start, beta1)) << shape.name << " text at " << text.offset;
  }
}

TEST_P(MapperTest, ShorterTextKeepsThePreviousRecordsCharactersBehindIt) {
  const MapperUnderTest& mapper = GetParam();
  const RecordShape& shape = mapper.shape();
  for (const TextAt& text : shape.texts) {
    const Bytes first = fullRecord(shape, 1);
    Bytes second = fullRecord(shape, 2);
    const std::uint8_t shortLength = text.capacity / 4;
    second[text.offset] = shortLength;
    const Bytes got = mapped(mapper, second, mapped(mapper, first, Bytes(shape.beta2Length, 0)));

    EXPECT_EQ(got[text.offset], shortLength);
    for (std::size_t i = 1; i <= text.capacity; ++i) {
      const std::uint8_t expected = i <= shortLength ? second[text.offset + i] : first[text.offset + i];
      ASSERT_EQ(got[text.offset + i], expected) << shape.name << " text at " << text.offset << ", character " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFiles, MapperTest, ::testing::ValuesIn(kMappersUnderTest),
                         [](const ::testing::TestParamInfo<MapperUnderTest>& param) {
                           std::string name = param.param.shape().name;
                           for (char& c : name) c = static_cast<char>(std::tolower(c));
                           return name;
                         });

TEST(AreaMapper, FiveCharactersAfterTwentyLeaveCharactersSixToTwentyAndZeroesBeyond) {
  Bytes beta2(321, 0);
  Bytes first(400, 0);
  first[0] = 20;
  for (int i = 1; i <= 20; ++i) first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i - 1);
  kMappersUnderTest[kArea].map(first, beta2);
  Bytes second(400, 0);
  second[0] = 5;
  for (int i = 1; i <= 5; ++i) second[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('A' + i - 1);
  kMappersUnderTest[kArea].map(second, beta2);

  const std::string text(beta2.begin(), beta2.begin() + 31);
  EXPECT_EQ(text, std::string("\x05"
                              "ABCDEfghijklmnopqrst") +
                      std::string(10, '\0'));
}

TEST(BbsMapper, ShortFieldAt581ClampsToThreeCharacters) {
  Bytes beta1(1110, 0);
  beta1[581] = 200;
  beta1[582] = 'X';
  beta1[583] = 'Y';
  beta1[584] = 'Z';
  beta1[585] = 0;
  Bytes beta2(849, 0);
  kMappersUnderTest[kBbs].map(beta1, beta2);
  EXPECT_EQ(beta2[581], 3);
  EXPECT_EQ(std::string(beta2.begin() + 582, beta2.begin() + 585), "XYZ");
  EXPECT_EQ(beta2[585], 0);
}

TEST(Beta2Recognition, AcceptsOnlyWhatAConversionWrites) {
  const auto isAreaBeta2 = [](const Bytes& record) { return kMappersUnderTest[kArea].isBeta2(record); };
  const auto isPassBeta2 = [](const Bytes& record) { return kMappersUnderTest[kPass].isBeta2(record); };
  Bytes area(321, 0);
  EXPECT_TRUE(isAreaBeta2(area));
  area[0] = 30;
  EXPECT_TRUE(isAreaBeta2(area));
  area[0] = 31;
  EXPECT_FALSE(isAreaBeta2(area)) << "length above capacity";
  area[0] = 3;
  area[320] = 1;
  EXPECT_FALSE(isAreaBeta2(area)) << "reserve not zero";
  area[320] = 0;
  area[290] = 0xFF;  // a carried byte may hold anything
  EXPECT_TRUE(isAreaBeta2(area));

  Bytes pass(120, 0);
  pass[0] = 0xFF;  // Block8: anything
  pass[8] = 20;
  EXPECT_TRUE(isPassBeta2(pass));
  pass[8] = 21;
  EXPECT_FALSE(isPassBeta2(pass));
  pass[8] = 0;
  pass[35] = 1;
  EXPECT_FALSE(isPassBeta2(pass));
}

// Every mapped record of a many-record file passes the tool's test for
// converted data, and the test agrees with the shapes on every byte set to
// each value that decides it (text lengths at and above capacity, reserved
// bytes zero or not).
TEST(Beta2Recognition, AgreesWithTheShapesOnEveryByteOfAMappedRecord) {
  const std::uint8_t deciding[] = {0x00, 0x01, 0x14, 0x15, 0x1E, 0x1F, 0xFF};
  for (const MapperUnderTest& mapper : kMappersUnderTest) {
    if (!mapper.checksBeta2()) continue;  // one-record files are never tested for it
    const RecordShape& shape = mapper.shape();
    const Bytes record = mapped(mapper, fullRecord(shape, 5), Bytes(shape.beta2Length, 0));
    ASSERT_TRUE(mapper.isBeta2(record)) << mapper.file->name;
    for (std::size_t at = 0; at < record.size(); ++at) {
      for (const std::uint8_t value : deciding) {
        Bytes changed = record;
        changed[at] = value;
        ASSERT_EQ(mapper.isBeta2(changed), isWellFormedBeta2(shape, changed))
            << mapper.file->name << ": byte " << at << " (" << describeBeta2Byte(shape, changed, at) << ") set to "
            << int{value};
      }
    }
  }
}

}  // namespace
}  // namespace b1tob2::test
