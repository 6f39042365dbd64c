#include "data_directory.h"

#include "support/record_shapes.h"
#include "support/reference_model.h"

namespace b1tob2::fuzz {
namespace {

using test::Bytes;
using test::Directory;
using test::RecordShape;
using test::kDataFileNames;
using test::kTemporaryFileNames;

const char* const kStoredNames[] = {"store/bbs.data", "store/areas.data", "store/comp.data", "store/pass.data"};

// A seeded stream of bytes (splitmix64): the same seed, the same files.
class Noise {
 public:
  Noise(std::uint32_t seed, std::size_t kind) : state_(seed * 0x100000001B3ull + kind) {}

  std::uint8_t byte() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  Bytes bytes(std::size_t count) {
    Bytes out(count);
    for (auto& b : out) b = byte();
    return out;
  }

 private:
  std::uint64_t state_;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lowerCase(std::string name) {
  for (char& c : name) c = lower(c);
  return name;
}

// `name` with letter i in lower case where bit i % 8 of `pattern` is set;
// never all upper nor all lower case.
std::string mixedCase(const std::string& name, std::uint8_t pattern) {
  std::string out = name;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((pattern >> (i % 8)) & 1) out[i] = lower(out[i]);
  }
  if (out == name) out[0] = lower(out[0]);
  if (out == lowerCase(name)) out[0] = upper(out[0]);
  return out;
}

// The target of a link at `linkPath` that reaches the entry `targetPath`
// (both relative to the directory; links stand at most one level down).
std::string linkValue(const std::string& linkPath, const std::string& targetPath) {
  const std::string store = "store/";
  if (linkPath.rfind(store, 0) != 0) return targetPath;
  if (targetPath.rfind(store, 0) == 0) return targetPath.substr(store.size());
  return "../" + targetPath;
}

// Converted records as a run writes them, one buffer reused for all.
Bytes convertedRecords(const RecordShape& shape, std::size_t count, Noise& noise) {
  Bytes out;
  Bytes record(shape.beta2Length, 0);
  for (std::size_t r = 0; r < count; ++r) {
    record = test::expectedBeta2(shape, record, noise.bytes(shape.beta1Length));
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

Bytes contentOf(const DataFileSetup& setup, const RecordShape& shape, Noise& noise) {
  switch (setup.content) {
    case Content::kBeta1: return noise.bytes(setup.records * shape.beta1Length + setup.tail % shape.beta1Length);
    case Content::kConverted:
    case Content::kDamaged: {
      Bytes out = convertedRecords(shape, setup.records, noise);
      const Bytes tail = noise.bytes(setup.tail % shape.beta2Length);
      out.insert(out.end(), tail.begin(), tail.end());
      if (setup.content == Content::kDamaged && !out.empty()) {
        out[setup.damageAt % out.size()] = setup.damageValue;
      }
      return out;
    }
    case Content::kRaw:
    case Content::kCount: break;
  }
  return noise.bytes(setup.tail % (2u * shape.beta1Length + 1u));
}

}  // namespace

DataDirectory layOut(const Scenario& scenario) {
  DataDirectory directory;
  Directory& tree = directory.tree;
  for (std::size_t kind = 0; kind < 4; ++kind) {
    const DataFileSetup& setup = scenario.files[kind];
    const RecordShape& shape = test::recordShapes()[kind];
    Noise noise(setup.seed, kind);
    const std::string upperName = kDataFileNames[kind];
    const bool linked = setup.linked && !setup.absent;

    std::string first = upperName;
    std::string second;
    switch (setup.naming) {
      case Naming::kLower: first = lowerCase(upperName); break;
      case Naming::kMixed: first = mixedCase(upperName, setup.casePattern); break;
      case Naming::kUpperAndVariant: second = mixedCase(upperName, setup.casePattern); break;
      case Naming::kTwoVariants:
        first = lowerCase(upperName);
        second = mixedCase(upperName, setup.casePattern);
        break;
      case Naming::kUpper:
      case Naming::kCount: break;
    }
    const std::string contentPath = linked ? kStoredNames[kind] : first;
    const std::string temporary = std::string(linked ? "store/" : "") + kTemporaryFileNames[kind];

    if (!setup.absent) {
      tree[contentPath] = test::file(contentOf(setup, shape, noise), kModes[setup.mode]);
      if (linked) {
        tree["store"] = test::directory();
        tree[first] = test::link(linkValue(first, contentPath));
      }
      if (!second.empty()) tree[second] = test::file(noise.bytes(shape.beta1Length), 0644);
      if (setup.naming != Naming::kTwoVariants) directory.dataFiles[kind] = contentPath;
    }

    switch (setup.stale) {
      case StaleTemporary::kFile: tree[temporary] = test::file(noise.bytes(noise.byte()), 0644); break;
      case StaleTemporary::kLinkToVictim: {
        const std::string victim = "victim-" + std::to_string(kind);
        tree[victim] = test::file(noise.bytes(16), 0644);
        tree[temporary] = test::link(linkValue(temporary, victim));
        break;
      }
      case StaleTemporary::kDanglingLink: tree[temporary] = test::link("nowhere"); break;
      case StaleTemporary::kLinkToOwnData: tree[temporary] = test::link(linkValue(temporary, contentPath)); break;
      case StaleTemporary::kLinkToNextData:
        tree[temporary] = test::link(linkValue(temporary, kDataFileNames[(kind + 1) % 4]));
        break;
      case StaleTemporary::kNone:
      case StaleTemporary::kCount: break;
    }
  }
  return directory;
}

}  // namespace b1tob2::fuzz
