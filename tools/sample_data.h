#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

// Realistic Beta 1 data files for the demo, the tests and the benchmark:
// names, titles and paths of varied lengths in the text fields (now and
// then a length byte above the field's capacity, as a damaged file may
// hold), leftover bytes behind each text's length, and noise in every
// range the conversion drops. The encoder is written from the record
// layouts alone and shares no code with the tool.
namespace b1tob2::sample {

inline constexpr std::size_t kBbsLength = 1110;
inline constexpr std::size_t kAreaLength = 400;
inline constexpr std::size_t kCompLength = 900;
inline constexpr std::size_t kPassLength = 229;

// Draws records from one seeded stream: the same seed gives the same bytes
// on every machine.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  // Each fills `record` (of its Beta 1 length) with one record.
  void bbsRecord(std::span<std::uint8_t, kBbsLength> record);
  void areaRecord(std::span<std::uint8_t, kAreaLength> record);
  void compRecord(std::span<std::uint8_t, kCompLength> record);
  void passRecord(std::span<std::uint8_t, kPassLength> record);

  // `count` records one after another.
  std::vector<std::uint8_t> bbsFile();
  std::vector<std::uint8_t> areaFile(std::size_t count);
  std::vector<std::uint8_t> compFile();
  std::vector<std::uint8_t> passFile(std::size_t count);

 private:
  std::uint32_t below(std::uint32_t bound);
  void noise(std::span<std::uint8_t> bytes);
  // A text field of `capacity` at the start of `field`: length byte, the
  // text, and leftover noise behind it.
  void text(std::span<std::uint8_t> field, std::size_t capacity, const std::string& value);
  std::string personName();
  std::string pick(std::span<const char* const> words);

  std::mt19937 random_;
};

// Writes the four Beta 1 data files, with `areas` and `passes` records in
// the many-record files, into the existing directory `dir`. Streams the
// records, so any count fits in little memory. Returns false, with
// `error` set, when a file can't be written.
bool writeDataSet(const std::string& dir, std::size_t areas, std::size_t passes, std::uint32_t seed,
                  std::string& error);

}  // namespace b1tob2::sample
