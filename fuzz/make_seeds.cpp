// Writes the seed corpus: `fuzz_seeds DIR` fills DIR/fuzz_mappers and
// DIR/fuzz_run with a few small inputs. The committed corpus under
// fuzz/corpus is its output; run it again after a change of the input
// format (scenario.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario.h"
#include "support/record_shapes.h"
#include "support/test_platform.h"

namespace b1tob2::fuzz {
namespace {

namespace fs = std::filesystem;

using test::Bytes;
using test::RecordShape;
using test::TextAt;
using test::kArea;
using test::kBbs;
using test::kComp;
using test::kPass;

// FaultSetup::op for a failure of the kind `op`.
std::uint8_t faultOn(test::Op op) { return static_cast<std::uint8_t>(2 + static_cast<int>(op)); }

bool writeSeed(const fs::path& directory, const std::string& name, const Bytes& bytes) {
  fs::create_directories(directory);
  std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// Records of one shape whose texts have the given lengths in turn (a length
// above capacity stands for a damaged field), with letters behind every
// length byte and a pattern in the dropped ranges.
Bytes recordsWithTexts(const RecordShape& shape, const std::vector<std::uint8_t>& lengths) {
  Bytes out;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    Bytes record(shape.beta1Length);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7 + r);
    for (const TextAt& text : shape.texts) {
      record[text.offset] = lengths[r];
      for (std::size_t i = 1; i <= text.capacity; ++i) {
        record[text.offset + i] = static_cast<std::uint8_t>('a' + (i + r) % 26);
      }
    }
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

std::vector<std::pair<std::string, Bytes>> mapperSeeds() {
  const auto& shapes = test::recordShapes();
  return {
      // Each text shorter than the one before it, then one above capacity.
      {"area-shrinking-texts", recordsWithTexts(shapes[kArea], {20, 5, 200})},
      {"pass-shrinking-texts", recordsWithTexts(shapes[kPass], {20, 3, 0, 255, 9})},
      {"bbs-clamped-then-short", recordsWithTexts(shapes[kBbs], {255, 2})},
      {"comp-at-capacity", recordsWithTexts(shapes[kComp], {40, 41, 1})},
      // One converted-looking area record: zero behind byte 290.
      {"area-zero-reserve",
       [&] {
         Bytes record = recordsWithTexts(shapes[kArea], {30});
         for (std::size_t i = 291; i < record.size(); ++i) record[i] = 0;
         return record;
       }()},
  };
}

// A data directory with every file in Beta 1 and several records where a
// file may hold several.
Scenario plainBeta1() {
  Scenario s;
  const std::uint8_t records[] = {1, 3, 1, 3};
  for (std::size_t k = 0; k < 4; ++k) {
    s.files[k].records = records[k];
    s.files[k].seed = 1000 + static_cast<std::uint32_t>(k);
  }
  s.files[kArea].tail = 50;
  return s;
}

std::vector<std::pair<std::string, Scenario>> runSeeds() {
  std::vector<std::pair<std::string, Scenario>> seeds;
  seeds.emplace_back("beta1", plainBeta1());

  Scenario converted = plainBeta1();
  for (auto& f : converted.files) f.content = Content::kConverted;
  converted.files[kPass].records = 2;
  converted.files[kArea].tail = 0;
  seeds.emplace_back("converted", converted);

  Scenario names = plainBeta1();
  names.files[kBbs].naming = Naming::kLower;
  names.files[kArea].naming = Naming::kMixed;
  names.files[kArea].casePattern = 0x5A;
  names.files[kComp].naming = Naming::kUpperAndVariant;
  names.files[kPass].naming = Naming::kTwoVariants;
  names.utf8 = true;
  seeds.emplace_back("names", names);

  Scenario readOnly = plainBeta1();
  readOnly.files[kBbs].mode = 5;   // 0444
  readOnly.files[kArea].mode = 6;  // 0400
  readOnly.files[kComp].mode = 7;  // 0440
  readOnly.files[kPass].mode = 1;  // 0600
  seeds.emplace_back("read-only", readOnly);

  Scenario stale = plainBeta1();
  stale.files[kBbs].stale = StaleTemporary::kLinkToVictim;
  stale.files[kArea].stale = StaleTemporary::kLinkToOwnData;
  stale.files[kComp].stale = StaleTemporary::kFile;
  stale.files[kPass].stale = StaleTemporary::kLinkToNextData;
  seeds.emplace_back("stale-temporaries", stale);

  Scenario linked = plainBeta1();
  linked.files[kArea].linked = true;
  linked.files[kArea].stale = StaleTemporary::kLinkToVictim;
  linked.files[kPass].linked = true;
  linked.files[kPass].naming = Naming::kLower;
  linked.files[kBbs].stale = StaleTemporary::kDanglingLink;
  seeds.emplace_back("linked-data", linked);

  Scenario sizes = plainBeta1();
  sizes.files[kBbs].records = 0;
  sizes.files[kBbs].tail = 849;  // a converted file's length
  sizes.files[kComp].records = 2;
  sizes.files[kComp].tail = 10;
  sizes.files[kArea].content = Content::kRaw;
  sizes.files[kArea].tail = 321;
  sizes.files[kPass].content = Content::kDamaged;
  sizes.files[kPass].records = 2;
  sizes.files[kPass].damageAt = 119;
  sizes.files[kPass].damageValue = 1;
  seeds.emplace_back("odd-sizes", sizes);

  Scenario absent;
  for (auto& f : absent.files) {
    f.absent = true;
    f.stale = StaleTemporary::kFile;
  }
  seeds.emplace_back("absent", absent);

  // Failures: the rename of the second replacement, the 40th operation of
  // any kind storing nothing, the first directory sync.
  Scenario renameFails = plainBeta1();
  renameFails.fault = {faultOn(test::Op::kRename), 1, 1};  // call 2, 160
  seeds.emplace_back("fault-rename", renameFails);
  Scenario anyShort = stale;
  anyShort.fault = {1, 39, 3};  // call 40, stores nothing
  seeds.emplace_back("fault-any-short", anyShort);
  Scenario syncFails = linked;
  syncFails.fault = {faultOn(test::Op::kSyncDirectory), 0, 2};  // call 1, 101
  seeds.emplace_back("fault-directory-sync", syncFails);
  return seeds;
}

}  // namespace
}  // namespace b1tob2::fuzz

int main(int argc, char** argv) {
  using namespace b1tob2::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  bool ok = true;
  for (const auto& [name, bytes] : mapperSeeds()) ok = writeSeed(root / "fuzz_mappers", name, bytes) && ok;
  for (const auto& [name, scenario] : runSeeds()) {
    const Bytes bytes = encodeScenario(scenario);
    if (!(decodeScenario(bytes) == scenario)) {
      std::fprintf(stderr, "seed %s does not decode to itself\n", name.c_str());
      ok = false;
    }
    ok = writeSeed(root / "fuzz_run", name, bytes) && ok;
  }
  return ok ? 0 : 1;
}
