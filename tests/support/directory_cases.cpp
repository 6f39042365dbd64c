#include "support/directory_cases.h"

#include <random>

#include "sample_data.h"
#include "support/reference_model.h"

namespace b1tob2::test {

Bytes noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes areas(std::size_t count, std::uint32_t seed) { return sample::Generator(seed).areaFile(count); }
Bytes passes(std::size_t count, std::uint32_t seed) { return sample::Generator(seed).passFile(count); }

// A whole Beta 1 data set as the generator draws it.
Directory dataSet(std::uint32_t seed, std::size_t areaCount, std::size_t passCount) {
  sample::Generator generator(seed);
  Directory files;
  files["ZAVBBS.DAT"] = file(generator.bbsFile());
  files["ZAVAREAS.DAT"] = file(generator.areaFile(areaCount));
  files["ZAVCOMP.DAT"] = file(generator.compFile());
  files["ZAVPASS.DAT"] = file(generator.passFile(passCount));
  return files;
}

// `beta1` converted as the model converts it: well-formed Beta 2 records.
Bytes convertedAs(const std::string& name, const Bytes& beta1) {
  return predictRun({{name, file(beta1)}}, Marker::kCodePage437).files.at(name).bytes;
}

Bytes patched(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// One-record files that hold less than one Beta 1 record, many-record files
// that hold no whole one or are already in the Beta 2 layout: reported once
// as converted and left as they are.
std::vector<DirectoryCase> alreadyConvertedCases() {
  const Bytes beta2_areas = convertedAs("ZAVAREAS.DAT", areas(5, 11));
  const Bytes beta2_passes = convertedAs("ZAVPASS.DAT", passes(4, 12));
  const auto only = [](const char* caseName, const char* name, Bytes bytes) {
    return DirectoryCase{caseName, {{name, file(std::move(bytes))}}, {name}};
  };
  return {
      only("Bbs849Bytes", "ZAVBBS.DAT", convertedAs("ZAVBBS.DAT", sample::Generator(13).bbsFile())),
      only("Bbs0Bytes", "ZAVBBS.DAT", {}),
      only("Bbs1109Bytes", "ZAVBBS.DAT", noise(1109, 14)),
      only("Comp600Bytes", "ZAVCOMP.DAT", convertedAs("ZAVCOMP.DAT", sample::Generator(15).compFile())),
      only("Comp0Bytes", "ZAVCOMP.DAT", {}),
      only("Comp899Bytes", "ZAVCOMP.DAT", noise(899, 16)),
      only("Areas0Bytes", "ZAVAREAS.DAT", {}),
      only("AreasOneBeta2Record", "ZAVAREAS.DAT", Bytes(beta2_areas.begin(), beta2_areas.begin() + 321)),
      only("Areas399Bytes", "ZAVAREAS.DAT", noise(399, 17)),
      only("AreasFiveBeta2Records", "ZAVAREAS.DAT", beta2_areas),
      // The length byte at its capacity is still well formed.
      only("AreasTextAtCapacity", "ZAVAREAS.DAT", patched(beta2_areas, 4 * 321, 30)),
      only("Pass0Bytes", "ZAVPASS.DAT", {}),
      only("PassOneBeta2Record", "ZAVPASS.DAT", Bytes(beta2_passes.begin(), beta2_passes.begin() + 120)),
      only("PassFourBeta2Records", "ZAVPASS.DAT", beta2_passes),
      only("PassTextAtCapacity", "ZAVPASS.DAT", patched(beta2_passes, 3 * 120 + 8, 20)),
  };
}

// Files whose length fits the Beta 2 layout but whose records don't all
// look converted: converted as Beta 1 data. A single bad record anywhere
// decides, and so does a length that is not a whole number of records.
std::vector<DirectoryCase> notQuiteConvertedCases() {
  const Bytes beta2_areas = convertedAs("ZAVAREAS.DAT", areas(5, 21));
  const Bytes beta2_passes = convertedAs("ZAVPASS.DAT", passes(4, 22));
  return {
      {"AreasTextOverCapacityInLastRecord", {{"ZAVAREAS.DAT", file(patched(beta2_areas, 4 * 321, 31))}}},
      {"AreasReserveByteInFirstRecord", {{"ZAVAREAS.DAT", file(patched(beta2_areas, 291, 1))}}},
      {"AreasReserveByteInLastRecord", {{"ZAVAREAS.DAT", file(patched(beta2_areas, 5 * 321 - 1, 1))}}},
      {"AreasOneByteMore", {{"ZAVAREAS.DAT", file(concat(beta2_areas, {0}))}}},
      {"PassTextOverCapacityInSecondRecord", {{"ZAVPASS.DAT", file(patched(beta2_passes, 120 + 8, 21))}}},
      {"PassReserveByteInFirstRecord", {{"ZAVPASS.DAT", file(patched(beta2_passes, 35, 1))}}},
      {"PassReserveByteInLastRecord", {{"ZAVPASS.DAT", file(patched(beta2_passes, 4 * 120 - 1, 1))}}},
      {"PassOneByteLess", {{"ZAVPASS.DAT", file(Bytes(beta2_passes.begin(), beta2_passes.end() - 1))}}},
      // Beta 1 data that happens to be a whole number of Beta 2 records long.
      {"Areas321Beta1Records", {{"ZAVAREAS.DAT", file(areas(321, 23))}}},
      {"Pass120Beta1Records", {{"ZAVPASS.DAT", file(passes(120, 24))}}},
  };
}

// Many-record files with a trailing part shorter than one record (one
// "Already Converted!", the part dropped); one-record files longer than one
// record (all but the first record dropped).
std::vector<DirectoryCase> trailingBytesCases() {
  return {
      {"AreasThreeRecordsAnd50Bytes", {{"ZAVAREAS.DAT", file(concat(areas(3, 31), noise(50, 32)))}}},
      {"AreasOneRecordAnd399Bytes", {{"ZAVAREAS.DAT", file(concat(areas(1, 33), noise(399, 34)))}}},
      {"AreasFragmentOfOneBeta2Record",
       {{"ZAVAREAS.DAT", file(concat(areas(2, 35), convertedAs("ZAVAREAS.DAT", areas(1, 36))))}}},
      {"PassTwoRecordsAnd1Byte", {{"ZAVPASS.DAT", file(concat(passes(2, 37), {0x41}))}}},
      {"PassFourRecordsAnd228Bytes", {{"ZAVPASS.DAT", file(concat(passes(4, 38), noise(228, 39)))}}},
      {"BbsOneByteMore", {{"ZAVBBS.DAT", file(concat(sample::Generator(40).bbsFile(), {0x7F}))}}},
      {"BbsTwoRecords", {{"ZAVBBS.DAT", file(concat(sample::Generator(41).bbsFile(), noise(1110, 42)))}}},
      {"CompOneByteMore", {{"ZAVCOMP.DAT", file(concat(sample::Generator(43).compFile(), {0x01}))}}},
      {"CompThreeRecords", {{"ZAVCOMP.DAT", file(concat(sample::Generator(44).compFile(), noise(1800, 45)))}}},
      {"AllZeroRecords",
       {{"ZAVBBS.DAT", file(Bytes(1110, 0))},
        {"ZAVAREAS.DAT", file(Bytes(800, 0))},
        {"ZAVCOMP.DAT", file(Bytes(900, 0))},
        {"ZAVPASS.DAT", file(Bytes(458, 0))}}},
      {"AllOnesRecords",
       {{"ZAVBBS.DAT", file(Bytes(1110, 0xFF))},
        {"ZAVAREAS.DAT", file(Bytes(800, 0xFF))},
        {"ZAVCOMP.DAT", file(Bytes(900, 0xFF))},
        {"ZAVPASS.DAT", file(Bytes(458, 0xFF))}}},
  };
}

// Names that differ from the upper-case ones only in letter case are found
// and keep their names; several such names and no exact one are none.
std::string lowerCase(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::vector<DirectoryCase> letterCaseCases() {
  Directory lower;
  Directory mixed;
  for (const auto& [name, entry] : dataSet(51, 3, 4)) {
    const std::string low = lowerCase(name);
    lower[low] = entry;
    std::string mix = low;
    mix[0] = 'Z';
    mix[mix.size() - 2] = 'A';
    mixed[mix] = entry;
  }
  Directory ambiguous;
  for (const auto& [name, entry] : dataSet(52, 2, 2)) {
    const std::string low = lowerCase(name);
    std::string other = low;
    other[1] = 'A';
    ambiguous[low] = entry;
    ambiguous[other] = entry;
  }
  std::vector<std::string> ambiguous_names;
  for (const auto& [name, ignored] : ambiguous) ambiguous_names.push_back(name);
  const Directory data = dataSet(53, 2, 2);
  return {
      {"LowerCaseNames", lower},
      {"MixedCaseNames", mixed},
      {"TwoCaseVariantsAndNoExactName", ambiguous, ambiguous_names},
      {"ExactNameWinsOverVariants",
       {{"ZAVCOMP.DAT", data.at("ZAVCOMP.DAT")},
        {"zavcomp.dat", file(noise(900, 54))},
        {"ZAVPASS.DAT", data.at("ZAVPASS.DAT")},
        {"ZavPass.Dat", file(noise(458, 55))},
        {"zavpass.dat", file(noise(458, 56))}},
       {"zavcomp.dat", "ZavPass.Dat", "zavpass.dat"}},
      {"NearMissNamesAreNotDataFiles",
       {{"ZAVBBS.DA", data.at("ZAVBBS.DAT")},
        {"zavareas.dat~", data.at("ZAVAREAS.DAT")},
        {"ZAVCOMP.DAT.BAK", data.at("ZAVCOMP.DAT")},
        {"XZAVPASS.DAT", data.at("ZAVPASS.DAT")}},
       {"ZAVBBS.DA", "zavareas.dat~", "ZAVCOMP.DAT.BAK", "XZAVPASS.DAT"}},
      // The temporary name is always upper case; a lower-case one is no
      // temporary file of the tool.
      {"LowerCaseTemporaryNameIsLeftAlone",
       {{"ZAVPASS.DAT", data.at("ZAVPASS.DAT")}, {"zavnode.$$$", file(noise(77, 57))}},
       {"zavnode.$$$"}},
  };
}

// A file without any write permission bit is read-only, also to root: not
// opened, so silently skipped (ZAVBBS.DAT) or not found (the others). A
// writable file keeps its permission bits through the conversion.
std::vector<DirectoryCase> permissionCases() {
  const auto withModes = [](std::uint32_t seed, unsigned bbs, unsigned areasMode, unsigned comp, unsigned pass) {
    Directory files = dataSet(seed, 3, 5);
    files["ZAVBBS.DAT"].mode = bbs;
    files["ZAVAREAS.DAT"].mode = areasMode;
    files["ZAVCOMP.DAT"].mode = comp;
    files["ZAVPASS.DAT"].mode = pass;
    return files;
  };
  return {
      {"AllReadOnly",
       withModes(61, 0444, 0400, 0444, 0555),
       {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}},
      {"BbsReadOnly", withModes(62, 0444, 0644, 0644, 0644), {"ZAVBBS.DAT"}},
      {"AreasReadOnly", withModes(63, 0644, 0444, 0644, 0644), {"ZAVAREAS.DAT"}},
      {"CompReadOnly", withModes(64, 0644, 0644, 0444, 0644), {"ZAVCOMP.DAT"}},
      {"PassReadOnly", withModes(65, 0644, 0644, 0644, 0444), {"ZAVPASS.DAT"}},
      {"WritableModesKept", withModes(66, 0600, 0640, 0664, 0604)},
      {"ReadOnlyTargetsOfLinks",
       {{"ZAVBBS.DAT", link("bbs.real")},
        {"bbs.real", file(sample::Generator(67).bbsFile(), 0444)},
        {"ZAVPASS.DAT", link("pass.real")},
        {"pass.real", file(passes(3, 68), 0444)}},
       {"ZAVBBS.DAT", "bbs.real", "ZAVPASS.DAT", "pass.real"}},
  };
}

// Temporary files left from an earlier run are reused (regular files);
// anything else under a temporary name of a file the run would replace,
// or under a backup name, stops the run before it changes anything, so
// nothing a link there leads to is touched. Where the run makes no
// temporary file, any such entry stays.
std::vector<DirectoryCase> temporaryFileCases() {
  const Directory data = dataSet(71, 4, 6);
  const auto with = [&](std::vector<std::pair<std::string, Entry>> extra) {
    Directory files = data;
    for (auto& [name, entry] : extra) files[name] = std::move(entry);
    return files;
  };
  const auto noTemporaryAt = [](const std::string& temporary) {
    return ExpectedStop{5, temporary +
                               " is not a regular file, and a run removes nothing else to make its "
                               "temporary file"};
  };
  const Entry victim = file(bytesOf("keep me as I am\n"), 0644);
  return {
      {"StaleRegularTemporaries", with({{"ZAVBBS.$$$", file(noise(3000, 72))},
                                        {"ZAVAREAS.$$$", file(noise(5000, 73))},
                                        {"ZAVCOMP.$$$", file(noise(10, 74))},
                                        {"ZAVNODE.$$$", file(noise(5000, 75))}})},
      // The first of them stops the run.
      {"TemporariesLinkedToAVictim",
       with({{"VICTIM", victim},
             {"ZAVBBS.$$$", link("VICTIM")},
             {"ZAVAREAS.$$$", link("VICTIM")},
             {"ZAVCOMP.$$$", link("VICTIM")},
             {"ZAVNODE.$$$", link("VICTIM")}}),
       {"VICTIM"},
       noTemporaryAt("ZAVBBS.$$$")},
      // ZAVBBS.DAT, which the run reaches first, is not converted either.
      {"TemporariesLinkedNowhere",
       with({{"ZAVAREAS.$$$", link("missing")}, {"ZAVNODE.$$$", link("/nonexistent/dir/file")}}),
       {"ZAVBBS.DAT"},
       noTemporaryAt("ZAVAREAS.$$$")},
      {"TemporaryLinkedToADataFile",
       with({{"ZAVAREAS.$$$", link("ZAVCOMP.DAT")}, {"ZAVNODE.$$$", link("ZAVBBS.DAT")}}),
       {"ZAVCOMP.DAT", "ZAVBBS.DAT"},
       noTemporaryAt("ZAVAREAS.$$$")},
      // No whole record: a run would make the temporary file and remove it
      // again, so the link there stops it all the same.
      {"TemporaryLinkWhenNoRecordConverts",
       {{"VICTIM", victim}, {"ZAVAREAS.DAT", file(noise(320, 78))}, {"ZAVAREAS.$$$", link("VICTIM")}},
       {"VICTIM", "ZAVAREAS.DAT"},
       noTemporaryAt("ZAVAREAS.$$$")},
      {"DirectoryUnderATemporaryName",
       with({{"ZAVCOMP.$$$", directory()}, {"ZAVCOMP.$$$/inside", file(noise(30, 90))}}),
       {"ZAVCOMP.$$$/inside"},
       noTemporaryAt("ZAVCOMP.$$$")},
      // A run puts right only a regular file an interrupted run left.
      {"BackupLinkedToAVictim",
       with({{"VICTIM", victim}, {"ZAVAREAS.$B1", link("VICTIM")}}),
       {"VICTIM"},
       {5, "ZAVAREAS.$B1 is not a regular file: a run puts right only a file an interrupted run left"}},
      {"StaleTemporariesOfConvertedFiles",
       {{"ZAVBBS.DAT", file(noise(849, 79))},
        {"ZAVBBS.$$$", file(noise(900, 80))},
        {"ZAVAREAS.DAT", file(convertedAs("ZAVAREAS.DAT", areas(2, 81)))},
        {"ZAVAREAS.$$$", file(noise(321, 82))},
        {"ZAVCOMP.$$$", file(noise(600, 83))},
        {"ZAVNODE.$$$", file(noise(120, 84))}},
       {"ZAVBBS.DAT", "ZAVBBS.$$$", "ZAVAREAS.DAT", "ZAVAREAS.$$$", "ZAVCOMP.$$$", "ZAVNODE.$$$"}},
      // What a stop between the backup steps of a DOS run leaves: the data
      // file under its backup name alone (renamed back, then converted), or
      // beside the data file (deleted); in any letter case.
      {"BackupsWithoutDataFiles",
       {{"ZAVBBS.$B1", data.at("ZAVBBS.DAT")},
        {"ZAVAREAS.$B1", data.at("ZAVAREAS.DAT")},
        {"zavcomp.$b1", data.at("ZAVCOMP.DAT")},
        {"ZAVPASS.$B1", data.at("ZAVPASS.DAT")},
        {"ZAVNODE.$$$", file(noise(120, 85))}}},
      {"BackupsBesideDataFiles", with({{"ZAVBBS.$B1", file(noise(1110, 86))},
                                       {"ZAVAREAS.$B1", file(noise(800, 87))},
                                       {"ZAVCOMP.$B1", file(noise(900, 88))},
                                       {"zavpass.$b1", file(noise(458, 89))}})},
  };
}

// A data file that is a link: the file it leads to is converted, the link stays.
std::vector<DirectoryCase> linkedDataFileCases() {
  sample::Generator generator(91);
  return {
      {"EveryDataFileALink",
       {{"ZAVBBS.DAT", link("bbs.real")},
        {"bbs.real", file(generator.bbsFile(), 0640)},
        {"ZAVAREAS.DAT", link("areas.real")},
        {"areas.real", file(generator.areaFile(4), 0600)},
        {"ZAVCOMP.DAT", link("comp.real")},
        {"comp.real", file(generator.compFile())},
        {"ZAVPASS.DAT", link("pass.real")},
        {"pass.real", file(generator.passFile(9), 0660)}},
       {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}},
      {"ChainOfLinksAndLowerCaseLink",
       {{"zavpass.dat", link("PASS.LNK")},
        {"PASS.LNK", link("pass.real")},
        {"pass.real", file(generator.passFile(2))},
        {"ZAVAREAS.DAT", link("areas.real")},
        {"areas.real", file(convertedAs("ZAVAREAS.DAT", generator.areaFile(3)))}},
       {"zavpass.dat", "PASS.LNK", "ZAVAREAS.DAT", "areas.real"}},
      {"DanglingLinks",
       {{"ZAVBBS.DAT", link("gone")}, {"ZAVCOMP.DAT", link("gone")}, {"ZAVPASS.DAT", link("ZAVPASS.DAT")}},
       {"ZAVBBS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}},
  };
}

}  // namespace b1tob2::test
