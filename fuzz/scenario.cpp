#include "scenario.h"

namespace b1tob2::fuzz {
namespace {

// Takes the fields of a scenario from the input, a byte per choice and
// little-endian for wider numbers.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

  template <typename T>
  void choice(T& value, std::size_t count) {
    value = static_cast<T>(next() % count);
  }
  void flag(bool& value) { value = (next() & 1) != 0; }
  void number(std::uint8_t& value) { value = next(); }
  void number(std::uint16_t& value) {
    const unsigned low = next();
    const unsigned high = next();
    value = static_cast<std::uint16_t>(low | high << 8);
  }
  void number(std::uint32_t& value) {
    std::uint16_t low = 0, high = 0;
    number(low);
    number(high);
    value = low | static_cast<std::uint32_t>(high) << 16;
  }

 private:
  std::uint8_t next() { return at_ < input_.size() ? input_[at_++] : 0; }

  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

// Writes the fields of a scenario so that Reader gives them back.
class Writer {
 public:
  template <typename T>
  void choice(const T& value, std::size_t) {
    out.push_back(static_cast<std::uint8_t>(value));
  }
  void flag(bool value) { out.push_back(value ? 1 : 0); }
  void number(std::uint8_t value) { out.push_back(value); }
  void number(std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  void number(std::uint32_t value) {
    number(static_cast<std::uint16_t>(value));
    number(static_cast<std::uint16_t>(value >> 16));
  }

  std::vector<std::uint8_t> out;
};

// The input format, once for reading and writing: each field in turn.
template <typename Archive, typename Scene>
void visit(Archive& archive, Scene& scenario) {
  for (auto& file : scenario.files) {
    archive.flag(file.absent);
    archive.choice(file.naming, static_cast<std::size_t>(Naming::kCount));
    archive.number(file.casePattern);
    archive.flag(file.linked);
    archive.choice(file.mode, kModes.size());
    archive.choice(file.content, static_cast<std::size_t>(Content::kCount));
    archive.choice(file.records, 4);
    archive.number(file.tail);
    archive.number(file.damageAt);
    archive.number(file.damageValue);
    archive.number(file.seed);
    archive.choice(file.stale, static_cast<std::size_t>(StaleTemporary::kCount));
  }
  archive.flag(scenario.utf8);
  archive.choice(scenario.fault.op, kOpKinds + 2u);
  archive.number(scenario.fault.nth);
  archive.choice(scenario.fault.error, kFaultErrors.size());
}

}  // namespace

Scenario decodeScenario(std::span<const std::uint8_t> input) {
  Reader reader(input);
  Scenario scenario;
  visit(reader, scenario);
  return scenario;
}

std::vector<std::uint8_t> encodeScenario(const Scenario& scenario) {
  Writer writer;
  visit(writer, scenario);
  return writer.out;
}

}  // namespace b1tob2::fuzz
