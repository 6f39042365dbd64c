#include "support/record_shapes.h"

#include <algorithm>

namespace b1tob2::test {
namespace {

std::vector<TextAt> twelveCompTexts() {
  std::vector<TextAt> texts;
  for (std::uint16_t k = 0; k < 12; ++k) texts.push_back({static_cast<std::uint16_t>(41 * k), 40});
  return texts;
}

// Counts, for each byte of a record of `length` bytes, how many ranges claim
// it, and names the first byte claimed other than once.
class Claims {
 public:
  explicit Claims(std::size_t length) : counts_(length, 0) {}

  void claim(std::size_t begin, std::size_t count) {
    for (std::size_t i = begin; i < begin + count; ++i) {
      if (i >= counts_.size()) {
        beyond_ = true;
        return;
      }
      ++counts_[i];
    }
  }

  std::string fault(const std::string& what) const {
    if (beyond_) return what + ": a range reaches beyond the record";
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      if (counts_[i] != 1) {
        return what + " byte " + std::to_string(i) + " is claimed " + std::to_string(counts_[i]) + " times";
      }
    }
    return {};
  }

 private:
  std::vector<int> counts_;
  bool beyond_ = false;
};

}  // namespace

const std::array<RecordShape, 4>& recordShapes() {
  static const std::array<RecordShape, 4> shapes = {{
      {"BBS",
       1110,
       849,
       {{0, 40},
        {41, 40},
        {82, 50},
        {213, 60},
        {274, 60},
        {335, 60},
        {396, 60},
        {457, 60},
        {518, 60},
        {581, 3},
        {585, 60},
        {646, 60},
        {708, 60}},
       // The ten Block8, two bytes and one byte between the texts keep their
       // place; the seven small fields behind the dropped 61 bytes move 61
       // bytes towards the start.
       {{133, 133, 80}, {579, 579, 2}, {707, 707, 1}, {830, 769, 10}},
       {{769, 830}, {840, 1110}},
       {779, 849}},
      {"area",
       400,
       321,
       {{0, 30}},
       {{31, 31, 260}},  // word, thirty Block8, two Block8, two bytes
       {{291, 400}},
       {291, 321}},
      {"COMP", 900, 600, twelveCompTexts(), {}, {{492, 900}}, {492, 600}},
      {"PASS",
       229,
       120,
       {{8, 20}},
       {{0, 0, 8}, {29, 29, 6}},  // Block8; two bytes and two words
       {{35, 229}},
       {35, 120}},
  }};
  return shapes;
}

Bytes expectedBeta2(const RecordShape& shape, std::span<const std::uint8_t> previous,
                    std::span<const std::uint8_t> beta1) {
  Bytes out(previous.begin(), previous.begin() + shape.beta2Length);
  for (const TextAt& text : shape.texts) {
    const std::uint8_t length = std::min(beta1[text.offset], text.capacity);
    out[text.offset] = length;
    std::copy_n(&beta1[text.offset + 1u], length, &out[text.offset + 1u]);
  }
  for (const CopyRun& run : shape.copies) std::copy_n(&beta1[run.from], run.count, &out[run.to]);
  std::fill(&out[shape.reserved.begin], out.data() + shape.reserved.end, std::uint8_t{0});
  return out;
}

bool isWellFormedBeta2(const RecordShape& shape, std::span<const std::uint8_t> record) {
  for (const TextAt& text : shape.texts) {
    if (record[text.offset] > text.capacity) return false;
  }
  const auto reserved = record.subspan(shape.reserved.begin, shape.reserved.end - shape.reserved.begin);
  return std::all_of(reserved.begin(), reserved.end(), [](std::uint8_t b) { return b == 0; });
}

namespace {

// Whether every whole record of `length` bytes in `bytes` has its texts (at
// the offsets both layouts share) within their capacities.
bool textsFitAsRecordsOf(const RecordShape& shape, std::span<const std::uint8_t> bytes, std::size_t length) {
  for (std::size_t at = 0; at + length <= bytes.size(); at += length) {
    for (const TextAt& text : shape.texts) {
      if (bytes[at + text.offset] > text.capacity) return false;
    }
  }
  return true;
}

}  // namespace

bool holdsOnlyBeta2Records(const RecordShape& shape, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % shape.beta2Length != 0) return false;
  if (!textsFitAsRecordsOf(shape, bytes, shape.beta2Length)) return false;
  bool wellFormed = true;
  for (std::size_t at = 0; wellFormed && at < bytes.size(); at += shape.beta2Length) {
    wellFormed = isWellFormedBeta2(shape, bytes.subspan(at, shape.beta2Length));
  }
  if (wellFormed || bytes.size() % shape.beta1Length != 0) return true;
  return !textsFitAsRecordsOf(shape, bytes, shape.beta1Length);
}

std::string describeBeta2Byte(const RecordShape& shape, std::span<const std::uint8_t> record, std::size_t offset) {
  for (const TextAt& text : shape.texts) {
    if (offset < text.offset || offset > text.offset + text.capacity) continue;
    const std::string field = "text at " + std::to_string(text.offset);
    if (offset == text.offset) return field + ": length byte, clamped to " + std::to_string(text.capacity);
    if (offset - text.offset <= record[text.offset]) return field + ": character copied from Beta 1";
    return field + ": byte behind the text length, keeps the previous record's content";
  }
  for (const CopyRun& run : shape.copies) {
    if (offset >= run.to && offset < run.to + run.count) {
      return "byte copied from Beta 1 offset " + std::to_string(run.from + (offset - run.to));
    }
  }
  return "reserved byte, always 0";
}

std::string tilingFault(const RecordShape& shape) {
  Claims beta1(shape.beta1Length);
  Claims beta2(shape.beta2Length);
  for (const TextAt& text : shape.texts) {
    beta1.claim(text.offset, text.capacity + 1u);
    beta2.claim(text.offset, text.capacity + 1u);
  }
  for (const CopyRun& run : shape.copies) {
    beta1.claim(run.from, run.count);
    beta2.claim(run.to, run.count);
  }
  for (const ByteRange& range : shape.dropped) beta1.claim(range.begin, range.end - range.begin);
  beta2.claim(shape.reserved.begin, shape.reserved.end - shape.reserved.begin);
  const std::string fault = beta1.fault(std::string(shape.name) + " Beta 1");
  return fault.empty() ? beta2.fault(std::string(shape.name) + " Beta 2") : fault;
}

}  // namespace b1tob2::test
