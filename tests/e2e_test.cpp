// Runs of the built tool in scratch directories. Each compares what the run
// printed, its exit status and every entry the directory holds afterwards
// (content, permission bits, link targets; a stray temporary file fails the
// comparison) with the reference model, and checks the outcome that matters
// for the case directly as well.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "sample_data.h"
#include "support/directory_cases.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace b1tob2::test {
namespace {

// ---- Building and reading directories ---------------------------------------

// ---- Readable differences -----------------------------------------------------

std::string firstDifference(const Bytes& expected, const Bytes& actual) {
  const auto at = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first - expected.begin());
  const auto around = [&](const Bytes& bytes) {
    const std::size_t from = std::min(at, bytes.size());
    const std::size_t to = std::min(at + 12, bytes.size());
    return printable(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  return "first difference at byte " + std::to_string(at) + ": expected \"" + around(expected) + "\", got \"" +
         around(actual) + "\"";
}

testing::AssertionResult sameFiles(const Directory& expected, const Directory& actual) {
  std::string report;
  Directory all = expected;
  all.insert(actual.begin(), actual.end());
  for (const auto& [name, ignored] : all) {
    const auto e = expected.find(name);
    const auto a = actual.find(name);
    if (a == actual.end()) {
      report += name + ": missing, expected " + describe(&e->second) + "\n";
    } else if (e == expected.end()) {
      report += name + ": unexpected " + describe(&a->second) + "\n";
    } else if (e->second != a->second) {
      report += name + ": expected " + describe(&e->second) + ", got " + describe(&a->second);
      if (e->second.bytes != a->second.bytes) report += "; " + firstDifference(e->second.bytes, a->second.bytes);
      report += "\n";
    }
  }
  if (report.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << report;
}

testing::AssertionResult sameConsole(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected console:\n" << printable(expected) << "\ngot:\n" << printable(actual);
}

// ---- Running the tool -----------------------------------------------------------

// A UTF-8 locale this machine has, or empty.
std::string utf8Locale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
    const locale_t locale = newlocale(LC_CTYPE_MASK, name, locale_t{});
    if (locale == locale_t{}) continue;
    const std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (codeset == "UTF-8") return name;
  }
  return "";
}

// The locale, and so the marker, a run uses: set by LC_ALL alone.
struct Locale {
  std::string name;
  Marker marker;
};

const Locale kCLocale{"C", Marker::kCodePage437};

// The marker a run shows where the locale asks for `byLocale`: the Windows
// build's output here is a pipe, never a console, so it shows the code page
// byte whatever the locale, as the DOS build always does.
Marker shown(Marker byLocale) { return toolIsWindowsBuild() || toolIsDosBuild() ? Marker::kCodePage437 : byLocale; }

RunOptions optionsIn(const ScratchDir& dir, const Locale& locale) {
  RunOptions options;
  options.directory = dir.path();
  options.environment = environmentWith({"LC_ALL=" + locale.name});
  return options;
}

ToolRun runOnce(const RunOptions& options) {
  ToolRun run;
  EXPECT_OK(runTool(options, run));
  return run;
}

// Runs the tool over what `dir` holds now and expects exactly what the
// model predicts for it; returns what the run printed.
Bytes runAsPredicted(const ScratchDir& dir, const Locale& locale = kCLocale) {
  const Prediction expected = predictRun(dir.snapshot(), shown(locale.marker));
  const ToolRun run = runOnce(optionsIn(dir, locale));
  EXPECT_EQ(run.end.signal, 0);
  EXPECT_EQ(run.end.exitStatus, expected.exitStatus);
  EXPECT_TRUE(sameConsole(expected.console, run.output));
  EXPECT_TRUE(sameFiles(expected.files, dir.snapshot()));
  return run.output;
}

bool isTemporaryName(const std::string& name) { return name.ends_with(".$$$"); }

// The lines of a run with the given status lines after the title.
Bytes statusLines(std::vector<std::string> lines, Marker marker = Marker::kCodePage437) {
  lines.insert(lines.begin(), {"Beta 1 to Beta 2 Conversion", ""});
  return consoleLines(lines, marker);
}

// Whether `output` is `head` and then the report of a stop with `status`.
testing::AssertionResult stoppedAfter(const Bytes& head, int status, const Bytes& output) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", status);
  const std::regex report(std::string("Runtime error ") + number + R"( at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)");
  const bool headFirst = output.size() >= head.size() && std::equal(head.begin(), head.end(), output.begin());
  if (headFirst &&
      std::regex_match(std::string(output.begin() + static_cast<std::ptrdiff_t>(head.size()), output.end()), report)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "expected the report of a stop with " << status << " after:\n"
                                     << printable(head) << "\ngot:\n"
                                     << printable(output);
}

// `errors` as the tool under test writes it on standard error: a Windows
// build ends its lines as Windows does.
std::string asWrittenOnStderr(std::string errors) {
  if (!toolIsWindowsBuild()) return errors;
  for (std::size_t at = errors.find('\n'); at != std::string::npos; at = errors.find('\n', at + 2)) {
    errors.insert(at, "\r");
  }
  return errors;
}

// Runs the tool over what `dir` holds now, where it foresees `stop`: its
// console is the title and the report alone, its note comes on standard
// error (which the DOS build's keeps inside DOSBox), and no entry changes.
void runToForeseenStop(const ScratchDir& dir, const ExpectedStop& stop) {
  const Directory before = dir.snapshot();
  RunOptions options = optionsIn(dir, kCLocale);
  options.captureStderr = true;
  const ToolRun run = runOnce(options);
  EXPECT_EQ(run.end.signal, 0);
  EXPECT_EQ(run.end.exitStatus, stop.status);
  EXPECT_TRUE(stoppedAfter(statusLines({}), stop.status, run.output));
  if (!toolIsDosBuild()) {
    EXPECT_EQ(std::string(run.errors.begin(), run.errors.end()), asWrittenOnStderr("b1tob2: " + stop.note + "\n"));
  }
  EXPECT_TRUE(sameFiles(before, dir.snapshot())) << "a foreseen stop changed an entry or left one";
}

// ---- The empty directory and the marker ------------------------------------------

const std::vector<std::string> kEmptyDirectoryLines = {
    "Beta 1 to Beta 2 Conversion",
    "",
    "■ Converting ZAVBBS.DAT",
    "■ Converting ZAVAREAS.DAT",
    "■ File not Found",
    "■ Converting ZAVCOMP.DAT",
    "■ File not Found",
    "■ Converting ZAVPASS.DAT",
    "■ File not Found",
};

TEST(EmptyDirectory, PrintsNineLinesWithTheCodePageMarkerInTheCLocale) {
  ScratchDir dir;
  const Bytes output = runAsPredicted(dir);
  EXPECT_TRUE(sameConsole(bytesOf("Beta 1 to Beta 2 Conversion\r\n"
                                  "\r\n"
                                  "\xFE Converting ZAVBBS.DAT\r\n"
                                  "\xFE Converting ZAVAREAS.DAT\r\n"
                                  "\xFE File not Found\r\n"
                                  "\xFE Converting ZAVCOMP.DAT\r\n"
                                  "\xFE File not Found\r\n"
                                  "\xFE Converting ZAVPASS.DAT\r\n"
                                  "\xFE File not Found\r\n"),
                          output));
  EXPECT_TRUE(dir.snapshot().empty());
}

TEST(EmptyDirectory, PrintsTheUtf8MarkerInAUtf8Locale) {
  if (toolIsWindowsBuild()) GTEST_SKIP() << "the Windows build shows it on a UTF-8 console only, not on a pipe";
  if (toolIsDosBuild()) GTEST_SKIP() << "a DOS console has no UTF-8";
  const std::string utf8 = utf8Locale();
  if (utf8.empty()) GTEST_SKIP() << "no UTF-8 locale installed";
  ScratchDir dir;
  const Bytes output = runAsPredicted(dir, {utf8, Marker::kUtf8});
  EXPECT_TRUE(sameConsole(bytesOf("Beta 1 to Beta 2 Conversion\r\n"
                                  "\r\n"
                                  "\xE2\x96\xA0 Converting ZAVBBS.DAT\r\n"
                                  "\xE2\x96\xA0 Converting ZAVAREAS.DAT\r\n"
                                  "\xE2\x96\xA0 File not Found\r\n"
                                  "\xE2\x96\xA0 Converting ZAVCOMP.DAT\r\n"
                                  "\xE2\x96\xA0 File not Found\r\n"
                                  "\xE2\x96\xA0 Converting ZAVPASS.DAT\r\n"
                                  "\xE2\x96\xA0 File not Found\r\n"),
                          output));
}

// Only the character set category decides: LC_ALL over LC_CTYPE over LANG,
// and no other category counts.
struct LocaleCase {
  const char* name;
  std::vector<std::string> settings;  // "{utf8}" stands for the UTF-8 locale
  Marker marker;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class MarkerEncoding : public testing::TestWithParam<LocaleCase> {};

TEST_P(MarkerEncoding, FollowsTheCharacterSetOfTheLocale) {
  const std::string utf8 = utf8Locale();
  if (utf8.empty()) GTEST_SKIP() << "no UTF-8 locale installed";
  std::vector<std::string> settings = {"LC_ALL", "LC_CTYPE", "LANG", "LC_MESSAGES"};
  for (std::string setting : GetParam().settings) {
    if (const auto at = setting.find("{utf8}"); at != std::string::npos) setting.replace(at, 6, utf8);
    settings.push_back(setting);
  }
  ScratchDir dir;
  RunOptions options = optionsIn(dir, kCLocale);
  options.environment = environmentWith(settings);
  const ToolRun run = runOnce(options);
  EXPECT_EQ(run.end.exitStatus, 0);
  EXPECT_TRUE(sameConsole(consoleLines(kEmptyDirectoryLines, shown(GetParam().marker)), run.output));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, MarkerEncoding,
    testing::Values(LocaleCase{"NoLocaleSet", {}, Marker::kCodePage437},
                    LocaleCase{"PosixLocale", {"LC_ALL=POSIX"}, Marker::kCodePage437},
                    LocaleCase{"Utf8ByLang", {"LANG={utf8}"}, Marker::kUtf8},
                    LocaleCase{"Utf8ByCtype", {"LC_CTYPE={utf8}", "LANG=C"}, Marker::kUtf8},
                    LocaleCase{"CtypeOverridesLang", {"LC_CTYPE=C", "LANG={utf8}"}, Marker::kCodePage437},
                    LocaleCase{"AllOverridesCtype", {"LC_ALL=C", "LC_CTYPE={utf8}"}, Marker::kCodePage437},
                    LocaleCase{"MessagesDoNotCount", {"LC_MESSAGES={utf8}"}, Marker::kCodePage437}),
    [](const testing::TestParamInfo<LocaleCase>& param) { return std::string(param.param.name); });

// ---- A realistic data set, converted and run again -------------------------------

struct DataSetCase {
  const char* name;
  std::uint32_t seed;
  std::size_t areas;
  std::size_t passes;
  bool utf8;
};

void PrintTo(const DataSetCase& c, std::ostream* out) { *out << c.name; }

class RealisticDataSet : public testing::TestWithParam<DataSetCase> {};

TEST_P(RealisticDataSet, ConvertsEveryFileAndASecondRunChangesNothing) {
  const DataSetCase& param = GetParam();
  Locale locale = kCLocale;
  if (param.utf8) {
    locale = {utf8Locale(), Marker::kUtf8};
    if (locale.name.empty()) GTEST_SKIP() << "no UTF-8 locale installed";
  }
  ScratchDir dir;
  dir.materialize(dataSet(param.seed, param.areas, param.passes));

  EXPECT_TRUE(sameConsole(statusLines({"■ Converting ZAVBBS.DAT", "■ Converting ZAVAREAS.DAT",
                                       "■ Converting ZAVCOMP.DAT", "■ Converting ZAVPASS.DAT"},
                                      shown(locale.marker)),
                          runAsPredicted(dir, locale)));
  const Directory converted = dir.snapshot();
  EXPECT_EQ(converted.at("ZAVBBS.DAT").bytes.size(), 849u);
  EXPECT_EQ(converted.at("ZAVAREAS.DAT").bytes.size(), 321 * param.areas);
  EXPECT_EQ(converted.at("ZAVCOMP.DAT").bytes.size(), 600u);
  EXPECT_EQ(converted.at("ZAVPASS.DAT").bytes.size(), 120 * param.passes);

  EXPECT_TRUE(sameConsole(statusLines({"■ Converting ZAVBBS.DAT", "■ Already Converted!", "■ Converting ZAVAREAS.DAT",
                                       "■ Already Converted!", "■ Converting ZAVCOMP.DAT", "■ Already Converted!",
                                       "■ Converting ZAVPASS.DAT", "■ Already Converted!"},
                                      shown(locale.marker)),
                          runAsPredicted(dir, locale)));
  EXPECT_TRUE(sameFiles(converted, dir.snapshot()));
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RealisticDataSet,
    testing::Values(DataSetCase{"OneRecordEach", 1, 1, 1, false}, DataSetCase{"AFewRecords", 2, 7, 13, false},
                    DataSetCase{"ManyRecords", 3, 250, 1000, false}, DataSetCase{"Utf8Console", 4, 12, 30, true}),
    [](const testing::TestParamInfo<DataSetCase>& param) { return std::string(param.param.name); });

// ---- Tables of directories -------------------------------------------------------

class Directories : public testing::TestWithParam<DirectoryCase> {};

// Why the Windows build can't be held to the POSIX outcome for `input`, or
// empty: Windows files have no permission bits but read-only, so a writable
// file's other bits can't be kept; Wine shows a POSIX symbolic link as the
// file it leads to, so the tool can't tell it is one; and names that differ
// in letter case only (among the entries and the tool's temporary names)
// are one name on Windows.
std::string beyondWindows(const Directory& input) {
  const auto folded = [](std::string name) {
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
  };
  std::map<std::string, std::string> names;  // by the folded name
  for (const char* temporary : kTemporaryFileNames) {
    names[folded(temporary)] = temporary;
  }
  for (const auto& [name, entry] : input) {
    if (entry.isLink()) return name + " is a symbolic link";
    if ((entry.mode & 0222) != 0 && entry.mode != 0644) return name + " has permission bits to keep";
    const auto [other, added] = names.emplace(folded(name), name);
    if (!added && other->second != name) return name + " and " + other->second + " are one name";
  }
  return "";
}

// Why the DOS build under DOSBox can't be held to the POSIX outcome for
// `input`, or empty: what the Windows build can't show, and beyond that
// DOSBox shows no host permission as the read-only attribute, and a data
// file's name in other than upper case comes back upper case, as DOS names
// the converted file.
std::string beyondDos(const Directory& input) {
  if (std::string reason = beyondWindows(input); !reason.empty()) return reason;
  for (const auto& [name, entry] : input) {
    if (entry.mode != 0644) return name + " has permission bits DOSBox doesn't show";
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool dataFile = upper == "ZAVBBS.DAT" || upper == "ZAVAREAS.DAT" || upper == "ZAVCOMP.DAT" ||
                          upper == "ZAVPASS.DAT";
    if (dataFile && upper != name) return name + " is upper case to DOS";
  }
  return "";
}

TEST_P(Directories, RunAsPredicted) {
  const DirectoryCase& param = GetParam();
  if (toolIsWindowsBuild()) {
    if (const std::string reason = beyondWindows(param.input); !reason.empty()) GTEST_SKIP() << reason;
  }
  if (toolIsDosBuild()) {
    if (const std::string reason = beyondDos(param.input); !reason.empty()) GTEST_SKIP() << reason;
  }
  ScratchDir dir;
  dir.materialize(param.input);
  if (param.stop.status != 0) {
    runToForeseenStop(dir, param.stop);
  } else {
    runAsPredicted(dir);
  }
  const Directory after = dir.snapshot();
  for (const auto& name : param.untouched) {
    ASSERT_TRUE(after.count(name)) << name << " is gone";
    EXPECT_TRUE(sameFiles({{name, param.input.at(name)}}, {{name, after.at(name)}}));
  }
  // A stopped run was held to the whole input: what it had under a
  // temporary name it leaves there.
  if (param.stop.status != 0) return;
  for (const auto& [name, ignored] : after) {
    const bool kept = std::find(param.untouched.begin(), param.untouched.end(), name) != param.untouched.end();
    EXPECT_TRUE(kept || !isTemporaryName(name)) << name << " is left behind";
  }
}

std::string caseName(const testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AlreadyConverted, Directories, testing::ValuesIn(alreadyConvertedCases()), caseName);

INSTANTIATE_TEST_SUITE_P(NotQuiteConverted, Directories, testing::ValuesIn(notQuiteConvertedCases()), caseName);

// A converted many-record file whose reserve a later program has written is
// still converted data, unless it reads just as well as whole Beta 1
// records whose texts fit: then (and only then) it is converted again.
TEST(LaterProgramUsedTheReserve, LeftAsItIsUnlessItReadsAsBeta1Data) {
  // `count` Beta 2 records, with byte `at` set (a reserve byte) and, when
  // `fitBeta1` is set, every Beta 1 reading's text length clamped to fit.
  const auto used = [](const char* name, std::size_t count, std::size_t at, bool fitBeta1) {
    const bool areasFile = std::string(name) == "ZAVAREAS.DAT";
    const std::size_t beta1 = areasFile ? 400 : 229;
    const std::size_t text = areasFile ? 0 : 8;
    const std::uint8_t capacity = areasFile ? 30 : 20;
    Bytes bytes = convertedAs(name, areasFile ? areas(count, 51) : passes(count, 52));
    bytes.at(at) = 7;
    if (fitBeta1) {
      for (std::size_t r = 0; r + beta1 <= bytes.size(); r += beta1) {
        bytes[r + text] = std::min(bytes[r + text], capacity);
      }
    }
    return bytes;
  };
  const struct {
    const char* what;
    const char* name;
    Bytes bytes;
    bool leftAsItIs;
  } cases[] = {
      {"areas, reserve of the first record", "ZAVAREAS.DAT", used("ZAVAREAS.DAT", 5, 291, false), true},
      {"areas, reserve of a middle record", "ZAVAREAS.DAT", used("ZAVAREAS.DAT", 5, 2 * 321 + 300, false), true},
      {"areas, reserve of the last record", "ZAVAREAS.DAT", used("ZAVAREAS.DAT", 5, 5 * 321 - 1, false), true},
      {"areas, whole Beta 1 records, a Beta 1 text too long", "ZAVAREAS.DAT",
       used("ZAVAREAS.DAT", 400, 200 * 321 + 300, false), true},
      {"areas, whole Beta 1 records whose texts fit", "ZAVAREAS.DAT", used("ZAVAREAS.DAT", 400, 200 * 321 + 300, true),
       false},
      {"passes, reserve of the first record", "ZAVPASS.DAT", used("ZAVPASS.DAT", 4, 35, false), true},
      {"passes, reserve of a middle record", "ZAVPASS.DAT", used("ZAVPASS.DAT", 4, 120 + 60, false), true},
      {"passes, reserve of the last record", "ZAVPASS.DAT", used("ZAVPASS.DAT", 4, 4 * 120 - 1, false), true},
      {"passes, whole Beta 1 records, a Beta 1 text too long", "ZAVPASS.DAT",
       used("ZAVPASS.DAT", 229, 100 * 120 + 50, false), true},
      {"passes, whole Beta 1 records whose texts fit", "ZAVPASS.DAT", used("ZAVPASS.DAT", 229, 100 * 120 + 50, true),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.materialize({{c.name, file(c.bytes)}});
    const Prediction predicted = predictRun(dir.snapshot(), Marker::kCodePage437);
    const bool modelLeaves = predicted.files.at(c.name).bytes == c.bytes;
    EXPECT_EQ(modelLeaves, c.leftAsItIs) << "the reference model disagrees";
    runAsPredicted(dir);
    EXPECT_EQ(dir.read(c.name) == c.bytes, c.leftAsItIs);
  }
}

INSTANTIATE_TEST_SUITE_P(TrailingBytes, Directories, testing::ValuesIn(trailingBytesCases()), caseName);

INSTANTIATE_TEST_SUITE_P(LetterCase, Directories, testing::ValuesIn(letterCaseCases()), caseName);

INSTANTIATE_TEST_SUITE_P(Permissions, Directories, testing::ValuesIn(permissionCases()), caseName);

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, Directories, testing::ValuesIn(temporaryFileCases()), caseName);

INSTANTIATE_TEST_SUITE_P(LinkedDataFiles, Directories, testing::ValuesIn(linkedDataFileCases()), caseName);

// ---- The reused Beta 2 buffer, shown on bytes ------------------------------------

// A Beta 1 record of `length` bytes with a text of capacity 30 at `at`
// holding `text`, `lengthByte` as its length byte, noise everywhere else.
Bytes recordWithText(std::size_t length, std::size_t at, const std::string& text, std::uint8_t lengthByte,
                     std::uint32_t seed) {
  Bytes record = noise(length, seed);
  record[at] = lengthByte;
  std::copy(text.begin(), text.end(), record.begin() + static_cast<std::ptrdiff_t>(at + 1));
  return record;
}

std::string textAt(const Bytes& bytes, std::size_t from, std::size_t count) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(ReusedBuffer, BytesAfterAShorterTextKeepWhatEarlierRecordsLeft) {
  ScratchDir dir;
  // Areas: a 20-character text, then 5 characters, then a length of 200
  // clamped to 30 over a full text, then an empty text.
  const std::string longText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const Bytes areaInput =
      concat(concat(recordWithText(400, 0, "ABCDEFGHIJKLMNOPQRST", 20, 1), recordWithText(400, 0, "vwxyz", 5, 2)),
             concat(recordWithText(400, 0, longText, 200, 3), recordWithText(400, 0, "", 0, 4)));
  // Passes: 15 characters, then 3.
  const Bytes passInput = concat(recordWithText(229, 8, "abcdefghijklmno", 15, 5), recordWithText(229, 8, "XYZ", 3, 6));
  dir.materialize({{"ZAVAREAS.DAT", file(areaInput)}, {"ZAVPASS.DAT", file(passInput)}});
  runAsPredicted(dir);

  const Bytes gotAreas = dir.read("ZAVAREAS.DAT");
  ASSERT_EQ(gotAreas.size(), 4u * 321);
  EXPECT_EQ(gotAreas[0], 20);
  EXPECT_EQ(textAt(gotAreas, 1, 30), std::string("ABCDEFGHIJKLMNOPQRST") + std::string(10, '\0'));
  EXPECT_EQ(gotAreas[321], 5);
  EXPECT_EQ(textAt(gotAreas, 322, 30), std::string("vwxyzFGHIJKLMNOPQRST") + std::string(10, '\0'));
  EXPECT_EQ(gotAreas[642], 30);
  EXPECT_EQ(textAt(gotAreas, 643, 30), longText);
  EXPECT_EQ(gotAreas[963], 0);
  EXPECT_EQ(textAt(gotAreas, 964, 30), longText);

  const Bytes gotPasses = dir.read("ZAVPASS.DAT");
  ASSERT_EQ(gotPasses.size(), 2u * 120);
  EXPECT_EQ(gotPasses[120 + 8], 3);
  EXPECT_EQ(textAt(gotPasses, 120 + 9, 20), std::string("XYZdefghijklmno") + std::string(5, '\0'));
}

// ---- Lock files found before the run -------------------------------------------------

// What a run makes of a lock file it finds where it would replace a data file.
enum class LockOutcome {
  kStops,      // Runtime error 005 after the title alone; nothing touched, the lock kept
  kAsWithout,  // stale: removed, and the run exactly as if it had never been there
  kLeft,       // nothing to convert: the run as predicted, the lock left as it is
};

// A directory holding a lock file, or leading through a link to one that does.
struct LockCase {
  std::string name;
  // Lays out the working directory `dir` and `other`, a second directory
  // that data file links may lead to.
  std::function<void(const ScratchDir& dir, const ScratchDir& other)> prepare;
  LockOutcome outcome;
  std::string errors = {};              // kStops: standard error; "@" stands for `other`'s path
  const char* beyondWindows = nullptr;  // why a Windows build under Wine can't show it, if it can't
  const char* beyondDos = nullptr;      // why the DOS build under DOSBox can't, if it can't
  bool asAnotherUser = false;           // the run is nobody's, the lock root's (root only)
  // The least time from the lock's writing to the run's end: a lock that
  // is empty may be one a run has just created, which the run waits for
  // (and may say so) until it can't be one any more.
  std::chrono::milliseconds atLeast{0};
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class LockFiles : public testing::TestWithParam<LockCase> {};

// Lays out `files` and, beside them, the lock file holding `lock`.
std::function<void(const ScratchDir&, const ScratchDir&)> withLock(Directory files, Bytes lock) {
  return [files, lock](const ScratchDir& dir, const ScratchDir&) {
    dir.materialize(files);
    dir.write(kLockFileName, lock);
  };
}

// The messages of a run that stops at the lock of `dir`.
std::string heldElsewhere(const std::string& dir, const std::string& host, long pid, const std::string& started) {
  return "b1tob2: " + dir + "/" + kLockFileName + " is held by a run on " + host + " (pid " + std::to_string(pid) +
         ") since " + started + "; if no run is going on there, delete it and start again\n";
}
std::string unreadableLock(const std::string& dir) {
  return "b1tob2: " + dir + "/" + kLockFileName +
         " can't be read as a lock of this tool; if no run is going on, delete it and start again\n";
}

std::vector<LockCase> lockCases() {
  const Directory beta1 = dataSet(121, 3, 5);
  const Directory converted = predictRun(beta1, Marker::kCodePage437).files;
  const std::string started = "2024-05-01T10:00:00Z";
  const Bytes foreign = bytesOf(lockLine("elsewhere", 4242, started));
  Directory bbsConverted = beta1;
  bbsConverted["ZAVBBS.DAT"] = converted.at("ZAVBBS.DAT");
  Directory lastTwo = beta1;
  lastTwo.erase("ZAVBBS.DAT");
  lastTwo.erase("ZAVAREAS.DAT");
  const char* pids = "a PID of the Linux side means nothing to a Wine process";
  return {
      {"AnotherHost", withLock(beta1, foreign), LockOutcome::kStops, heldElsewhere(".", "elsewhere", 4242, started)},
      // A planted line's bytes reach the terminal as text, never as its
      // commands (a window title, a cleared screen, colours).
      {"AnotherHostWithControlCharacters",
       withLock(beta1, bytesOf(lockLine("\033]0;pwned\007\033[2J\033[31mFAKE\177", 4242, started))),
       LockOutcome::kStops, heldElsewhere(".", "\\033]0;pwned\\007\\033[2J\\033[31mFAKE\\177", 4242, started)},
      // A run on a Windows or DOS host ends its line with CR LF.
      {"AnotherHostAfterAConvertedFile", withLock(bbsConverted, bytesOf(lockLine("ELSEWHERE", 77, started, "\r\n"))),
       LockOutcome::kStops, heldElsewhere(".", "ELSEWHERE", 77, started)},
      {"AnotherHostAfterMissingFiles", withLock(lastTwo, foreign), LockOutcome::kStops,
       heldElsewhere(".", "elsewhere", 4242, started)},
      {"AnotherHostAndNothingToConvert", withLock(converted, foreign), LockOutcome::kLeft},
      {"Garbage", withLock(beta1, noise(40, 122)), LockOutcome::kStops, unreadableLock(".")},
      // Not the whole line: a line of another host that a share hasn't
      // passed on whole yet is no run of this host's to take for gone.
      {"AnotherHostsLineCutShort", withLock(beta1, bytesOf("elsewhere 4242 " + started)), LockOutcome::kStops,
       unreadableLock(".")},
      {"NoDecimalPid", withLock(beta1, bytesOf("elsewhere 12ab " + started + "\n")), LockOutcome::kStops,
       unreadableLock(".")},
      {"ADirectory",
       [beta1](const ScratchDir& dir, const ScratchDir&) {
         dir.materialize(beta1);
         std::filesystem::create_directory(dir / kLockFileName);
       },
       LockOutcome::kStops, unreadableLock(".")},
      {"InTheDirectoryALinkLeadsTo",
       [beta1, foreign](const ScratchDir& dir, const ScratchDir& other) {
         other.write("areas.real", beta1.at("ZAVAREAS.DAT").bytes);
         other.write(kLockFileName, foreign);
         dir.materialize({{"ZAVAREAS.DAT", link((std::filesystem::canonical(other.path()) / "areas.real").string())}});
       },
       LockOutcome::kStops, heldElsewhere("@", "elsewhere", 4242, started), "a symbolic link is its target to Wine",
       "DOS has no links"},
      {"StaleOfThisHost",
       [beta1](const ScratchDir& dir, const ScratchDir&) {
         dir.materialize(beta1);
         dir.write(kLockFileName, bytesOf(lockLine(hostName(), pidNotRunning(), "2024-05-01T10:00:00Z")));
       },
       LockOutcome::kAsWithout,
       {},
       pids,
       "DOS has no process ids"},
      // A killed run's lock goes even when nothing is left to convert.
      {"StaleOfThisHostAndNothingToConvert",
       [converted](const ScratchDir& dir, const ScratchDir&) {
         dir.materialize(converted);
         dir.write(kLockFileName, bytesOf(lockLine(hostName(), pidNotRunning(), "2024-05-01T10:00:00Z")));
       },
       LockOutcome::kAsWithout,
       {},
       pids,
       "DOS has no process ids"},
      // Process 1 runs, but started long after the lock's time: a later
      // process that got the number of a run gone.
      {"ANumberALaterProcessGotAgain",
       [beta1](const ScratchDir& dir, const ScratchDir&) {
         dir.materialize(beta1);
         dir.write(kLockFileName, bytesOf(lockLine(hostName(), 1, "2000-01-01T00:00:00Z")));
       },
       LockOutcome::kAsWithout,
       {},
       pids,
       "DOS has no process ids"},
      {"StaleEmpty",
       withLock(beta1, {}),
       LockOutcome::kAsWithout,
       {},
       nullptr,
       nullptr,
       false,
       std::chrono::milliseconds(1900)},
      {"NotReadableToTheRun",
       [beta1, foreign](const ScratchDir& dir, const ScratchDir&) {
         dir.materialize(beta1);
         dir.write(kLockFileName, foreign);
         ASSERT_EQ(chmod((dir / kLockFileName).c_str(), 0), 0);
         // The run's user owns everything else.
         const passwd* nobody = getpwnam("nobody");
         ASSERT_NE(nobody, nullptr);
         for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
           if (entry.path().filename() == kLockFileName) continue;
           ASSERT_EQ(chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }
         ASSERT_EQ(chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       LockOutcome::kStops, unreadableLock("."), "POSIX permission bits other than read-only",
       "DOSBox shows no host permission", true},
  };
}

TEST_P(LockFiles, StopOrGoAsTheLockSays) {
  const LockCase& c = GetParam();
  if (const char* why = beyondTheTool(c.beyondWindows, c.beyondDos)) GTEST_SKIP() << why;
  const passwd* nobody = getpwnam("nobody");
  if (c.asAnotherUser && (geteuid() != 0 || nobody == nullptr)) {
    GTEST_SKIP() << "only root may run the tool as the user nobody";
  }
  ScratchDir dir;
  ScratchDir other;
  c.prepare(dir, other);
  ASSERT_FALSE(HasFatalFailure());
  const auto written = std::chrono::steady_clock::now();
  const Directory before = dir.snapshot();
  const Directory otherBefore = other.snapshot();
  RunOptions options = optionsIn(dir, kCLocale);
  options.captureStderr = true;
  options.timeout = std::chrono::seconds(60);
  ScratchDir toolCopy;
  if (c.asAnotherUser) {
    ASSERT_OK(test::runAsUser(options, RunOptions::User{nobody->pw_uid, nobody->pw_gid}, toolCopy.path()));
  }
  const ToolRun run = runOnce(options);
  EXPECT_GE(std::chrono::steady_clock::now() - written, c.atLeast)
      << "the lock was taken for stale before it could have been a run's";
  EXPECT_EQ(run.end.signal, 0);
  std::string errors = c.errors;
  if (const std::size_t at = errors.find('@'); at != std::string::npos) {
    errors.replace(at, 1, std::filesystem::canonical(other.path()).string());
  }
  // (The DOS build's standard error stays inside DOSBox.)
  // A Windows build ends the lines of standard error as Windows does.
  errors = asWrittenOnStderr(errors);
  const std::string shown(run.errors.begin(), run.errors.end());
  const std::regex waiting(R"(b1tob2: waiting for the run (\(pid [0-9]+(, user [^)]+)?\) )?that holds \./B1TOB2\.LCK; )"
                           R"(Ctrl-C stops the wait and changes nothing\r?\n)");
  if (!toolIsDosBuild() && !(c.atLeast.count() > 0 && std::regex_match(shown, waiting))) {
    EXPECT_EQ(shown, errors);
  }

  if (c.outcome == LockOutcome::kStops) {
    // The plan foresees the lock: the stop comes before any status line.
    EXPECT_EQ(run.end.exitStatus, 5);
    EXPECT_TRUE(stoppedAfter(statusLines({}), 5, run.output));
    EXPECT_TRUE(sameFiles(before, dir.snapshot())) << "a file was touched, the lock file included";
  } else {
    Directory input = before;
    if (c.outcome == LockOutcome::kAsWithout) input.erase(kLockFileName);
    const Prediction expected = predictRun(input, Marker::kCodePage437);
    EXPECT_EQ(run.end.exitStatus, expected.exitStatus);
    EXPECT_TRUE(sameConsole(expected.console, run.output));
    EXPECT_TRUE(sameFiles(expected.files, dir.snapshot()));
  }
  EXPECT_TRUE(sameFiles(otherBefore, other.snapshot())) << "in the directory a link leads to";
}

std::string lockCaseName(const testing::TestParamInfo<LockCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Locks, LockFiles, testing::ValuesIn(lockCases()), lockCaseName);

// ---- Failures of the run itself ---------------------------------------------------

TEST(ConsoleFailure, FullStandardOutputExits101AndChangesNoFile) {
  if (toolIsDosBuild()) GTEST_SKIP() << "DOSBox, not the DOS program, writes the host's standard output";
  ScratchDir dir;
  dir.materialize(dataSet(101, 3, 3));
  const Directory before = dir.snapshot();
  RunOptions options = optionsIn(dir, kCLocale);
  options.stdoutFile = "/dev/full";
  const ToolRun run = runOnce(options);
  EXPECT_EQ(run.end.signal, 0);
  EXPECT_EQ(run.end.exitStatus, 101);
  EXPECT_TRUE(sameFiles(before, dir.snapshot()));
}

// A file size limit stops the run at the first write past it, before any
// commit: every data file stays as it was and no temporary file is left,
// and a run without the limit completes the conversion exactly as an
// undisturbed run would.
TEST(FileSizeLimit, StopsWith101AndARunAfterwardsCompletesTheConversion) {
  if (toolIsWindowsBuild()) {
    GTEST_SKIP() << "a POSIX file size limit; Wine reports its EFBIG as a general failure (Win32 31)";
  }
  if (toolIsDosBuild()) GTEST_SKIP() << "a POSIX file size limit would bind DOSBox, not the DOS program";
  ScratchDir dir;
  const Directory input = dataSet(102, 5, 5);
  dir.materialize(input);
  RunOptions options = optionsIn(dir, kCLocale);
  options.fileSizeLimit = 1000;  // above one Beta 2 BBS record, below five area records
  options.ignoreFileSizeSignal = true;
  const ToolRun run = runOnce(options);
  EXPECT_EQ(run.end.signal, 0);
  EXPECT_EQ(run.end.exitStatus, 101);
  EXPECT_TRUE(stoppedAfter(statusLines({"■ Converting ZAVBBS.DAT", "■ Converting ZAVAREAS.DAT"}), 101, run.output));

  const Prediction complete = predictRun(input, Marker::kCodePage437);
  const Directory stopped = dir.snapshot();
  for (const char* name : {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}) {
    EXPECT_TRUE(stopped.at(name) == input.at(name)) << name << " changed";
  }
  for (const char* name : {"ZAVBBS.$$$", "ZAVAREAS.$$$", "ZAVNODE.$$$"}) {
    EXPECT_FALSE(stopped.count(name)) << "the stopped run left its temporary file " << name;
  }
  EXPECT_FALSE(stopped.count(kLockFileName)) << "the stopped run left its lock file";
  EXPECT_EQ(stopped.size(), input.size());

  runAsPredicted(dir);
  EXPECT_TRUE(sameFiles(complete.files, dir.snapshot()));
}

// ---- The runner itself ---------------------------------------------------------------

// A process that never became the tool is an error, not an exit status.
TEST(RunTool, ReportsAFailureToStartTheTool) {
  ScratchDir dir;
  RunOptions options = optionsIn(dir, kCLocale);
  options.directory = dir / "missing";
  ToolRun run;
  Result started = runTool(options, run);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.what().starts_with("chdir")) << started.what();

  options = optionsIn(dir, kCLocale);
  options.binary = dir / "no-such-binary";
  options.launcher.clear();  // a launcher would start, then fail on its own
  started = runTool(options, run);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.what().starts_with("execve")) << started.what();

  options.binary = toolBinary();
  options.launcher = dir / "no-such-launcher";
  started = runTool(options, run);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.what().starts_with("execve")) << started.what();
}

// ---- Owner and group ----------------------------------------------------------------

TEST(Ownership, ConvertedFilesKeepOwnerAndGroupWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give files away";
  if (toolIsWindowsBuild()) GTEST_SKIP() << "Windows files have no POSIX owner and group to keep";
  if (toolIsDosBuild()) GTEST_SKIP() << "DOS files have no owner and group to keep";
  ScratchDir dir;
  dir.materialize(dataSet(111, 2, 2));
  for (const char* name : {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}) {
    ASSERT_EQ(chown((dir / name).c_str(), 4321, 4322), 0) << name;
  }
  runAsPredicted(dir);
  for (const char* name : {"ZAVBBS.DAT", "ZAVAREAS.DAT", "ZAVCOMP.DAT", "ZAVPASS.DAT"}) {
    struct stat info {};
    ASSERT_EQ(stat((dir / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, 4321u) << name;
    EXPECT_EQ(info.st_gid, 4322u) << name;
  }
}

}  // namespace
}  // namespace b1tob2::test
