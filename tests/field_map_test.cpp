// Each mapper against hand-built records. The expected bytes come from the
// record layouts written out here, not from the tables the mappers use.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "layouts/area_record.h"
#include "layouts/bbs_record.h"
#include "layouts/comp_record.h"
#include "layouts/pass_record.h"

namespace b1tob2 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A byte range carried from a Beta 1 offset to a Beta 2 offset.
struct Span {
  std::size_t from;
  std::size_t to;
  std::size_t width;
};

using RecordMapper = void (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

struct TextAt {
  std::size_t offset;
  std::uint8_t capacity;
};

struct Mapping {
  const char* name;
  RecordMapper map;
  std::size_t beta1Length;
  std::size_t beta2Length;
  std::vector<Span> carried;     // every byte that reaches Beta 2
  std::size_t reserveStart;      // Beta 2 bytes from here on are 0
  std::vector<TextAt> texts;     // Beta 1 offsets of the text fields
};

void PrintTo(const Mapping& m, std::ostream* out) { *out << m.name; }

const std::vector<Mapping>& mappings() {
  static const std::vector<Mapping> all = {
      {"bbs", mapBbsRecord, 1110, 849, {{0, 0, 769}, {830, 769, 10}}, 779,
       {{0, 40}, {41, 40}, {82, 50}, {213, 60}, {274, 60}, {335, 60}, {396, 60}, {457, 60},
        {518, 60}, {581, 3}, {585, 60}, {646, 60}, {708, 60}}},
      {"area", mapAreaRecord, 400, 321, {{0, 0, 291}}, 291, {{0, 30}}},
      {"comp", mapCompRecord, 900, 600, {{0, 0, 492}}, 492,
       {{0, 40}, {41, 40}, {82, 40}, {123, 40}, {164, 40}, {205, 40}, {246, 40}, {287, 40},
        {328, 40}, {369, 40}, {410, 40}, {451, 40}}},
      {"pass", mapPassRecord, 229, 120, {{0, 0, 35}}, 35, {{8, 20}}},
  };
  return all;
}

// A Beta 1 record whose every byte differs from its neighbours, with each
// text full to its capacity, so that every carried byte is copied.
Bytes fullRecord(const Mapping& m, std::uint8_t salt) {
  Bytes record(m.beta1Length);
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<std::uint8_t>(i * 7 + salt);
  }
  for (const TextAt& text : m.texts) record[text.offset] = text.capacity;
  return record;
}

Bytes expectedBeta2(const Mapping& m, const Bytes& beta1) {
  Bytes beta2(m.beta2Length, 0);
  for (const Span& s : m.carried) {
    std::copy_n(beta1.begin() + static_cast<std::ptrdiff_t>(s.from), s.width,
                beta2.begin() + static_cast<std::ptrdiff_t>(s.to));
  }
  return beta2;
}

class MapperTest : public ::testing::TestWithParam<Mapping> {};

TEST_P(MapperTest, CarriesEveryFieldToItsPlaceAndZeroesTheReserve) {
  const Mapping& m = GetParam();
  const Bytes beta1 = fullRecord(m, 3);
  Bytes beta2(m.beta2Length, 0xFF);  // a used buffer: the reserve must still end up 0
  m.map(beta1, beta2);
  EXPECT_EQ(beta2, expectedBeta2(m, beta1));
}

TEST_P(MapperTest, DroppedBytesDoNotReachBeta2) {
  const Mapping& m = GetParam();
  Bytes first = fullRecord(m, 3);
  Bytes second = first;
  std::vector<bool> carried(m.beta1Length, false);
  for (const Span& s : m.carried) std::fill_n(carried.begin() + static_cast<std::ptrdiff_t>(s.from), s.width, true);
  for (std::size_t i = 0; i < m.beta1Length; ++i) {
    if (!carried[i]) second[i] = static_cast<std::uint8_t>(~first[i]);
  }
  Bytes out1(m.beta2Length), out2(m.beta2Length);
  m.map(first, out1);
  m.map(second, out2);
  EXPECT_EQ(out1, out2);
}

TEST_P(MapperTest, AllZeroGivesAllZero) {
  const Mapping& m = GetParam();
  Bytes beta2(m.beta2Length, 0);
  m.map(Bytes(m.beta1Length, 0), beta2);
  EXPECT_EQ(beta2, Bytes(m.beta2Length, 0));
}

TEST_P(MapperTest, TextLongerThanItsCapacityIsClamped) {
  const Mapping& m = GetParam();
  for (const TextAt& text : m.texts) {
    Bytes beta1 = fullRecord(m, 11);
    beta1[text.offset] = 200;
    Bytes beta2(m.beta2Length, 0);
    m.map(beta1, beta2);
    Bytes expected = expectedBeta2(m, beta1);  // the same bytes, with the length clamped
    ASSERT_EQ(beta2[text.offset], text.capacity) << m.name << " text at " << text.offset;
    expected[text.offset] = text.capacity;
    EXPECT_EQ(beta2, expected) << m.name << " text at " << text.offset;
  }
}

TEST_P(MapperTest, ShorterTextKeepsThePreviousRecordsCharactersBehindIt) {
  const Mapping& m = GetParam();
  for (const TextAt& text : m.texts) {
    Bytes beta2(m.beta2Length, 0);
    const Bytes first = fullRecord(m, 1);
    m.map(first, beta2);

    Bytes second = fullRecord(m, 2);
    const std::uint8_t shortLength = text.capacity / 4;
    second[text.offset] = shortLength;
    m.map(second, beta2);

    EXPECT_EQ(beta2[text.offset], shortLength);
    for (std::size_t i = 1; i <= text.capacity; ++i) {
      const std::uint8_t expected = i <= shortLength ? second[text.offset + i] : first[text.offset + i];
      ASSERT_EQ(beta2[text.offset + i], expected)
          << m.name << " text at " << text.offset << ", character " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFiles, MapperTest, ::testing::ValuesIn(mappings()),
                         [](const ::testing::TestParamInfo<Mapping>& param) { return std::string(param.param.name); });

TEST(AreaMapper, FiveCharactersAfterTwentyLeaveCharactersSixToTwentyAndZeroesBeyond) {
  Bytes beta2(321, 0);
  Bytes first(400, 0);
  first[0] = 20;
  for (int i = 1; i <= 20; ++i) first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i - 1);
  mapAreaRecord(first, beta2);
  Bytes second(400, 0);
  second[0] = 5;
  for (int i = 1; i <= 5; ++i) second[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('A' + i - 1);
  mapAreaRecord(second, beta2);

  const std::string text(beta2.begin(), beta2.begin() + 31);
  EXPECT_EQ(text, std::string("\x05" "ABCDEfghijklmnopqrst") + std::string(10, '\0'));
}

TEST(BbsMapper, ShortFieldAt581ClampsToThreeCharacters) {
  Bytes beta1(1110, 0);
  beta1[581] = 200;
  beta1[582] = 'X';
  beta1[583] = 'Y';
  beta1[584] = 'Z';
  beta1[585] = 0;
  Bytes beta2(849, 0);
  mapBbsRecord(beta1, beta2);
  EXPECT_EQ(beta2[581], 3);
  EXPECT_EQ(std::string(beta2.begin() + 582, beta2.begin() + 585), "XYZ");
  EXPECT_EQ(beta2[585], 0);
}

TEST(Beta2Recognition, AcceptsOnlyWhatAConversionWrites) {
  Bytes area(321, 0);
  EXPECT_TRUE(isAreaRecordBeta2(area));
  area[0] = 30;
  EXPECT_TRUE(isAreaRecordBeta2(area));
  area[0] = 31;
  EXPECT_FALSE(isAreaRecordBeta2(area)) << "length above capacity";
  area[0] = 3;
  area[320] = 1;
  EXPECT_FALSE(isAreaRecordBeta2(area)) << "reserve not zero";
  area[320] = 0;
  area[290] = 0xFF;  // a carried byte may hold anything
  EXPECT_TRUE(isAreaRecordBeta2(area));

  Bytes pass(120, 0);
  pass[0] = 0xFF;  // Block8: anything
  pass[8] = 20;
  EXPECT_TRUE(isPassRecordBeta2(pass));
  pass[8] = 21;
  EXPECT_FALSE(isPassRecordBeta2(pass));
  pass[8] = 0;
  pass[35] = 1;
  EXPECT_FALSE(isPassRecordBeta2(pass));
}

}  // namespace
}  // namespace b1tob2
