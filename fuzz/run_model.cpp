#include "run_model.h"

#include "record_shapes.h"

namespace b1tob2::fuzz {
namespace {

const char* const kDataNames[] = {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"};
const char* const kTemporaryNames[] = {"ZAVBBS.$$$", "ZAVAREAS.$$$", "ZAVCOMP.$$$", "ZAVNODE.$$$"};
const char* const kStoredNames[] = {"store/bbs.data", "store/areas.data", "store/comp.data",
                                    "store/pass.data"};
constexpr bool kOneRecord[] = {true, false, true, false};
constexpr bool kReportsMissing[] = {false, true, true, true};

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

TreeEntry file(Bytes bytes, unsigned mode) { return {TreeEntry::kFile, std::move(bytes), mode}; }
TreeEntry link(const std::string& target) {
  return {TreeEntry::kLink, Bytes(target.begin(), target.end()), 0};
}

// Converted records as a run writes them, one buffer reused for all.
Bytes convertedRecords(const RecordShape& shape, std::size_t count, Noise& noise) {
  Bytes out;
  Bytes record(shape.beta2Length, 0);
  for (std::size_t r = 0; r < count; ++r) {
    record = expectedBeta2(shape, record, noise.bytes(shape.beta1Length));
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

Bytes contentOf(const DataFileSetup& setup, const RecordShape& shape, Noise& noise) {
  switch (setup.content) {
    case Content::kBeta1:
      return noise.bytes(setup.records * shape.beta1Length + setup.tail % shape.beta1Length);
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

// Whether every record of `length` bytes in `bytes` has its texts (at the
// offsets both layouts share) within their capacities.
bool textsFitAsRecordsOf(const RecordShape& shape, const Bytes& bytes, std::size_t length) {
  for (std::size_t at = 0; at + length <= bytes.size(); at += length) {
    for (const TextAt& text : shape.texts) {
      if (bytes[at + text.offset] > text.capacity) return false;
    }
  }
  return true;
}

// Whether a many-record file is left alone as converted: a non-zero whole
// number of Beta 2 records whose texts fit, and either every one well
// formed or no reading as whole Beta 1 records whose texts fit.
bool holdsOnlyConvertedRecords(const RecordShape& shape, const Bytes& bytes) {
  if (bytes.empty() || bytes.size() % shape.beta2Length != 0) return false;
  if (!textsFitAsRecordsOf(shape, bytes, shape.beta2Length)) return false;
  bool wellFormed = true;
  for (std::size_t at = 0; at < bytes.size(); at += shape.beta2Length) {
    wellFormed = wellFormed && isWellFormedBeta2(shape, std::span(bytes).subspan(at, shape.beta2Length));
  }
  if (wellFormed || bytes.size() % shape.beta1Length != 0) return true;
  return !textsFitAsRecordsOf(shape, bytes, shape.beta1Length);
}

}  // namespace

DataDirectory layOut(const Scenario& scenario) {
  DataDirectory directory;
  Tree& tree = directory.tree;
  for (std::size_t kind = 0; kind < 4; ++kind) {
    const DataFileSetup& setup = scenario.files[kind];
    const RecordShape& shape = recordShapes()[kind];
    DataFilePlace& place = directory.places[kind];
    Noise noise(setup.seed, kind);
    const std::string upperName = kDataNames[kind];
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
    place.contentPath = linked ? kStoredNames[kind] : first;
    place.temporaryPath = std::string(linked ? "store/" : "") + kTemporaryNames[kind];

    if (!setup.absent) {
      tree[place.contentPath] = file(contentOf(setup, shape, noise), kModes[setup.mode]);
      if (linked) {
        tree["store"] = TreeEntry{TreeEntry::kDirectory, {}, 0};
        tree[first] = link(linkValue(first, place.contentPath));
      }
      if (!second.empty()) tree[second] = file(noise.bytes(shape.beta1Length), 0644);
      if (setup.naming != Naming::kTwoVariants) place.name = first;
    }

    const std::string& temporary = place.temporaryPath;
    switch (setup.stale) {
      case StaleTemporary::kFile: tree[temporary] = file(noise.bytes(noise.byte()), 0644); break;
      case StaleTemporary::kLinkToVictim: {
        const std::string victim = "victim-" + std::to_string(kind);
        tree[victim] = file(noise.bytes(16), 0644);
        tree[temporary] = link(linkValue(temporary, victim));
        break;
      }
      case StaleTemporary::kDanglingLink: tree[temporary] = link("nowhere"); break;
      case StaleTemporary::kLinkToOwnData:
        tree[temporary] = link(linkValue(temporary, place.contentPath));
        break;
      case StaleTemporary::kLinkToNextData:
        tree[temporary] = link(linkValue(temporary, kDataNames[(kind + 1) % 4]));
        break;
      case StaleTemporary::kNone:
      case StaleTemporary::kCount: break;
    }
  }
  return directory;
}

ExpectedRun expectRun(const DataDirectory& directory, bool utf8) {
  ExpectedRun expected{"Beta 1 to Beta 2 Conversion\r\n\r\n", directory.tree, {}, {}};
  const std::string marker = utf8 ? "\xE2\x96\xA0 " : "\xFE ";
  const auto status = [&](const std::string& text) { expected.console += marker + text + "\r\n"; };

  for (std::size_t kind = 0; kind < 4; ++kind) {
    const RecordShape& shape = recordShapes()[kind];
    const DataFilePlace& place = directory.places[kind];
    status(std::string("Converting ") + kDataNames[kind]);
    const TreeEntry* data = place.name.empty() ? nullptr : &directory.tree.at(place.contentPath);
    if (data == nullptr || (data->mode & 0222) == 0) {  // missing, ambiguous or read-only
      if (kReportsMissing[kind]) status("File not Found");
      continue;
    }
    const std::span<const std::uint8_t> bytes(data->bytes);
    Bytes converted;
    if (kOneRecord[kind]) {
      if (bytes.size() < shape.beta1Length) {
        status("Already Converted!");
        continue;
      }
      converted = expectedBeta2(shape, Bytes(shape.beta2Length, 0), bytes.first(shape.beta1Length));
    } else {
      if (holdsOnlyConvertedRecords(shape, data->bytes)) {
        status("Already Converted!");
        continue;
      }
      Bytes record(shape.beta2Length, 0);
      const std::size_t whole = bytes.size() / shape.beta1Length;
      for (std::size_t r = 0; r < whole; ++r) {
        record = expectedBeta2(shape, record, bytes.subspan(r * shape.beta1Length, shape.beta1Length));
        converted.insert(converted.end(), record.begin(), record.end());
      }
      if (bytes.size() % shape.beta1Length != 0) status("Already Converted!");  // the trailing part
    }
    expected.temporaries.insert(place.temporaryPath);
    expected.tree.erase(place.temporaryPath);
    if (converted.empty()) continue;  // no whole record: the data file stays
    expected.tree[place.contentPath].bytes = std::move(converted);
    expected.converted.insert(place.contentPath);
  }
  return expected;
}

}  // namespace b1tob2::fuzz
