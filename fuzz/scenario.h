#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A data directory and a run over it, as drawn from a fuzz input: how each
// data file is named, what it holds, its mode, what stands under its
// temporary name, and the one host failure to inject. The input is read
// front to back, a byte or a few per choice; missing bytes read as zero.
#include "io/io_error.h"

namespace b1tob2::fuzz {

// Under which names a data file is there.
enum class Naming : std::uint8_t {
  kUpper,            // ZAVAREAS.DAT
  kLower,            // zavareas.dat
  kMixed,            // ZavAReas.dat, by the case pattern
  kUpperAndVariant,  // ZAVAREAS.DAT and a mixed-case one beside it
  kTwoVariants,      // zavareas.dat and a mixed-case one: neither is taken
  kCount,
};

// What a data file holds.
enum class Content : std::uint8_t {
  kBeta1,      // `records` Beta 1 records, then `tail` % Beta 1 length bytes
  kConverted,  // `records` converted records, then `tail` % Beta 2 length bytes
  kDamaged,    // as kConverted, with byte `damageAt` set to `damageValue`
  kRaw,        // `tail` % (2 × Beta 1 length + 1) bytes of noise
  kCount,
};

// What stands under the data file's temporary name before the run.
enum class StaleTemporary : std::uint8_t {
  kNone,
  kFile,            // a regular file left from an earlier run
  kLinkToVictim,    // a symbolic link to a file that must stay untouched
  kDanglingLink,    // a symbolic link to nothing
  kLinkToOwnData,   // a symbolic link to the data file itself
  kLinkToNextData,  // a symbolic link to the next data file's upper-case name
  kCount,
};

// The permission bits a data file may have; the last three are read-only.
inline constexpr std::array<unsigned, 8> kModes = {0644, 0600, 0664, 0640, 0666, 0444, 0400, 0440};

// How one data file and its temporary name are set up before the run.
struct DataFileSetup {
  bool absent = false;
  Naming naming = Naming::kUpper;
  std::uint8_t casePattern = 0;  // bit i % 8: letter i is lower case
  bool linked = false;           // the name is a link to the file in store/
  std::uint8_t mode = 0;         // index into kModes
  Content content = Content::kBeta1;
  std::uint8_t records = 0;  // 0 to 3
  std::uint16_t tail = 0;
  std::uint16_t damageAt = 0;
  std::uint8_t damageValue = 0;
  std::uint32_t seed = 0;  // the bytes of the records
  StaleTemporary stale = StaleTemporary::kNone;

  bool operator==(const DataFileSetup&) const = default;
};

// The host failure to inject: none (op 0), an operation of any kind (op 1)
// or of the kind test::Op(op - 2), failing with the error
// kFaultErrors[error]; `nth` picks which call of them fails.
struct FaultSetup {
  std::uint8_t op = 0;
  std::uint8_t nth = 0;
  std::uint8_t error = 0;

  bool operator==(const FaultSetup&) const = default;
};

inline constexpr std::uint8_t kOpKinds = 28;  // the kinds of test::Op
// A device's read fault, its write fault, a full disk, and (0) a write that
// stores nothing.
inline constexpr std::array<IoError, 4> kFaultErrors = {kReadFault, kWriteFault, kShortWrite, kOk};

// The whole setup of one execution.
struct Scenario {
  std::array<DataFileSetup, 4> files;  // indexed by RecordKind
  bool utf8 = false;                   // the console's character set
  FaultSetup fault;

  bool operator==(const Scenario&) const = default;
};

// The scenario `input` describes.
Scenario decodeScenario(std::span<const std::uint8_t> input);
// An input that decodes to `scenario` (for seeds).
std::vector<std::uint8_t> encodeScenario(const Scenario& scenario);

}  // namespace b1tob2::fuzz
