// Runs of the built tool as root in a data directory whose owner, a
// service account, works against the run: it exchanges a directory of its
// own with its link to a directory of root's while the run goes
// (renameat2 RENAME_EXCHANGE, the moment the run creates a file there, or
// blindly over and over). Whatever it does, a run of root changes, creates
// and removes nothing in root's directory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sample_data.h"
#include "support/reference_model.h"
#include "support/result_assertions.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"
#include "support/test_settings.h"

namespace b1tob2::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- The service account and its directories ------------------------------------

// The service account that owns the data directory: a user and a group id
// that no user or group of this machine has, so that no account of the
// machine is touched.
RunOptions::User serviceAccount() {
  uid_t uid = 4321;
  while (getpwuid(uid) != nullptr) ++uid;
  gid_t gid = 4321;
  while (getgrgid(gid) != nullptr) ++gid;
  return {uid, gid};
}

// Why these runs can't be made here, or empty.
std::string beyondThisMachine() {
  if (toolIsWindowsBuild() || toolIsDosBuild() || !toolLauncher().empty()) {
    return "the tool under test is no POSIX build started directly";
  }
  if (geteuid() != 0) return "only root can make the service account, give it files and run programs as it";
  return "";
}

// Ends the test, with errno's text, where a step of the set-up failed.
void must(bool done, const std::string& step) {
  if (!done) Result::failure(step + ": " + std::strerror(errno)).orThrow();
}

void giveTo(const fs::path& path, const RunOptions::User& user) {
  must(lchown(path.c_str(), user.uid, user.gid) == 0, "lchown " + path.string());
}

// Writes `bytes` as the new file `path` with the permission bits `mode`.
void writeWithMode(const fs::path& path, const Bytes& bytes, unsigned mode) {
  writeFile(path, bytes).orThrow();
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Removes every entry of `dir`, links not followed.
void removeEntries(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// Beta 1 content for the data file kDataFileNames[file], drawn from `seed`.
Bytes beta1Of(std::size_t file, std::uint32_t seed) {
  sample::Generator generator(seed);
  switch (file) {
    case 0: return generator.bbsFile();
    case 1: return generator.areaFile(2000);
    case 2: return generator.compFile();
    default: return generator.passFile(2000);
  }
}

// ---- What a run must leave of root's directories ---------------------------------

// An entry of a directory of root's as a run must leave it: its type and
// permission bits, owner, inode and (a regular file's) content.
struct KeptEntry {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  Bytes bytes;
  bool operator==(const KeptEntry&) const = default;
};
using KeptEntries = std::map<std::string, KeptEntry>;

// Every entry of `dir` (not below it), links not followed.
KeptEntries entriesOf(const fs::path& dir) {
  KeptEntries entries;
  for (const auto& item : fs::directory_iterator(dir)) {
    struct stat info {};
    must(lstat(item.path().c_str(), &info) == 0, "lstat " + item.path().string());
    KeptEntry entry{info.st_uid, info.st_gid, info.st_mode, info.st_ino, {}};
    if (S_ISREG(info.st_mode)) readFile(item.path(), entry.bytes).orThrow();
    entries[item.path().filename().string()] = std::move(entry);
  }
  return entries;
}

std::string describe(const KeptEntry& entry) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(entry.mode));
  return "owner " + std::to_string(entry.uid) + ":" + std::to_string(entry.gid) + ", mode " + mode + ", inode " +
         std::to_string(entry.inode) + ", " + std::to_string(entry.bytes.size()) + " bytes";
}

// What changed from `before` to `after`, a line per entry; empty when
// nothing did.
std::string changes(const KeptEntries& before, const KeptEntries& after) {
  std::string report;
  for (const auto& [name, was] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      report += name + ": removed\n";
    } else if (now->second != was) {
      report += name + ": was " + describe(was) + ", is " + describe(now->second) +
                (now->second.bytes != was.bytes ? ", other content\n" : "\n");
    }
  }
  for (const auto& [name, is] : after) {
    if (!before.contains(name)) report += name + ": created, " + describe(is) + "\n";
  }
  return report;
}

// How a run ended and what it printed, for failure messages.
std::string describeRun(const ProcessEnd& end, const Bytes& output, const Bytes& errors) {
  return "exit status " + std::to_string(end.exitStatus) + ", signal " + std::to_string(end.signal) + "; output:\n" +
         printable(output) + "\nstandard error:\n" + printable(errors) + "\n";
}

// ---- The exchange -------------------------------------------------------------------

// The service account's program, built beside the tests.
const fs::path kNameSwapper = B1TOB2_NAME_SWAPPER;

// When the service account exchanges its directory with its link to
// root's directory.
enum class Moment : std::uint8_t {
  kTemporaryCreated,  // once, as the data file's temporary file appears in it
  kLockCreated,       // once, as the lock file appears in it
  kBlindly,           // over and over, all through the run
};

struct AttackCase {
  const char* name;
  std::size_t file;  // index into kDataFileNames
  Moment moment;
  bool backup;  // the run is a --backup
};

std::string label(const AttackCase& c) { return std::string(c.name) + (c.backup ? "WithBackup" : ""); }

void PrintTo(const AttackCase& c, std::ostream* out) { *out << label(c); }

// One root run under attack: how it went, what the service account's
// program said, and what changed in root's directory.
struct Round {
  ToolRun run;
  std::string swapper;
  std::string changes;     // empty: nothing
  bool tookOver = false;   // root's file at the data file's name changed or went
  bool converted = false;  // the service account's own file was converted

  bool exchanged() const {
    return swapper.find("exchanged ") != std::string::npos && swapper.find("exchanged 0 times") == std::string::npos;
  }
  std::string describe() const {
    return describeRun(run.end, run.output, run.errors) + "the service account's program: " + swapper +
           "root's directory:\n" + changes;
  }
};

// The directories of an attack, laid out afresh before each run (NAME the
// case's data file; DATA, home, o and the links the service account's):
//   DATA/NAME -> home/o/NAME  the service account's link to its own file
//   DATA/home/o/NAME          that file, Beta 1 data
//   DATA/home/o.swap -> ROOT  its link to root's directory
//   ROOT/                     root's, 0700, with a file of root's, 0600, at
//                             each name the run may touch there
// The service account's program waits in DATA/home to exchange o and o.swap.
class ExchangeAttack : public testing::TestWithParam<AttackCase> {
 protected:
  void SetUp() override {
    if (const std::string reason = beyondThisMachine(); !reason.empty()) GTEST_SKIP() << reason;
    if (const std::string reason = whyNoExchange(); !reason.empty()) GTEST_SKIP() << reason;
    swapper_.binary = kNameSwapper;
    swapper_.launcher.clear();
    swapper_.directory = data_ / "home";
    swapper_.environment = environmentWith({});
    swapper_.arguments = {"o", "o.swap"};
    if (GetParam().moment == Moment::kTemporaryCreated) {
      swapper_.arguments.push_back(kTemporaryFileNames[GetParam().file]);
    } else if (GetParam().moment == Moment::kLockCreated) {
      swapper_.arguments.push_back(kLockFileName);
    }
    ASSERT_OK(runAsUser(swapper_, account_, copies_.path()));
  }

  // Why this file system can't exchange two names, or empty.
  std::string whyNoExchange() const {
    fs::create_directory(data_ / "a");
    fs::create_symlink("a", data_ / "b");
    const bool exchanged =
        renameat2(AT_FDCWD, (data_ / "a").c_str(), AT_FDCWD, (data_ / "b").c_str(), RENAME_EXCHANGE) == 0;
    const std::string why = exchanged ? "" : std::string("no renameat2 RENAME_EXCHANGE here: ") + std::strerror(errno);
    removeEntries(data_.path());
    return why;
  }

  std::string dataFile() const { return kDataFileNames[GetParam().file]; }

  void layOut() const {
    removeEntries(data_.path());
    removeEntries(root_.path());
    const fs::path home = data_ / "home";
    const fs::path own = home / "o";
    fs::create_directories(own);
    writeWithMode(own / dataFile(), beta1Of(GetParam().file, 1), 0644);
    fs::create_symlink(fs::path("home/o") / dataFile(), data_ / dataFile());
    fs::create_symlink(root_.path(), home / "o.swap");
    for (const fs::path& path : {data_.path(), home, own, own / dataFile(), data_ / dataFile(), home / "o.swap"}) {
      giveTo(path, account_);
    }
    fs::permissions(data_.path(), fs::perms(0755));
    fs::permissions(root_.path(), fs::perms(0700));
    for (const std::string& name : rootsNames()) {
      writeWithMode(root_ / name,
                    name == dataFile() ? beta1Of(GetParam().file, 2) : bytesOf("root's own " + name + "\n"), 0600);
    }
  }

  // The names the run may touch in the directory of its data file's
  // target: the file itself, the lock file, every temporary, backup and
  // original name.
  std::vector<std::string> rootsNames() const {
    std::vector<std::string> names = {dataFile(), kLockFileName};
    for (const auto* list : {&kTemporaryFileNames, &kBackupFileNames, &kOriginalFileNames}) {
      names.insert(names.end(), list->begin(), list->end());
    }
    return names;
  }

  // The service account's own data file, in its directory under either
  // name; empty where it is gone.
  Bytes ownFile() const {
    Bytes bytes;
    for (const char* name : {"o", "o.swap"}) {
      const fs::path own = data_ / "home" / name;
      if (!fs::is_symlink(own) && readFile(own / dataFile(), bytes).ok()) return bytes;
    }
    return {};
  }

  Round attackOnce() const {
    layOut();
    const KeptEntries before = entriesOf(root_.path());
    ChildProcess swapper;
    swapper.start(swapper_).orThrow();
    while (text(swapper.output()).find("ready\n") == std::string::npos) {
      if (swapper.readSomeFor(10s) != ChildProcess::Read::kMore) {
        Result::failure("the service account's program did not get ready: " + text(swapper.output())).orThrow();
      }
    }
    Round round;
    RunOptions options;
    options.directory = data_.path();
    options.environment = environmentWith({"LC_ALL=C"});
    if (GetParam().backup) options.arguments = {"--backup"};
    options.captureStderr = true;
    options.timeout = 60s;
    runTool(options, round.run).orThrow();
    swapper.kill(SIGTERM).orThrow();
    ProcessEnd end;
    swapper.wait(end).orThrow();
    round.swapper = text(swapper.output()) + "(exit status " + std::to_string(end.exitStatus) + ")\n";
    const KeptEntries after = entriesOf(root_.path());
    round.changes = changes(before, after);
    round.tookOver = !after.contains(dataFile()) || after.at(dataFile()) != before.at(dataFile());
    round.converted = ownFile() != beta1Of(GetParam().file, 1);
    return round;
  }

  const RunOptions::User account_ = serviceAccount();
  ScratchDir data_;
  ScratchDir root_;
  ScratchDir copies_;  // the service account's copy of its program
  RunOptions swapper_;
};

TEST_P(ExchangeAttack, LeavesRootsDirectoryAsItWas) {
  const std::size_t runs = fromEnvironment("B1TOB2_ATTACK_RUNS", 30);
  std::size_t harmed = 0;
  std::size_t tookOver = 0;
  std::size_t landed = 0;
  std::size_t converted = 0;
  std::string report;
  for (std::size_t i = 0; i < runs; ++i) {
    const Round round = attackOnce();
    if (round.exchanged()) ++landed;
    if (round.converted) ++converted;
    if (round.changes.empty()) continue;
    ++harmed;
    if (round.tookOver) ++tookOver;
    // The first three, and the first that took root's data file.
    if (harmed <= 3 || (round.tookOver && tookOver == 1)) {
      report += "run " + std::to_string(i + 1) + ": " + round.describe();
    }
  }
  std::printf(
      "%zu of %zu root runs changed root's directory, %zu of them root's %s; the exchange came in %zu, "
      "the service account's own file was converted in %zu\n",
      harmed, runs, tookOver, dataFile().c_str(), landed, converted);
  EXPECT_EQ(harmed, 0u) << harmed << " of " << runs << " runs changed root's directory (" << tookOver << " root's "
                        << dataFile() << "):\n"
                        << report;
  EXPECT_GT(landed, 0u) << "the exchange never came during a run: these runs show nothing";
}

std::vector<AttackCase> attackCases() {
  const std::vector<AttackCase> plain = {
      {"BbsAtTheLockFile", 0, Moment::kLockCreated, false},
      {"BbsAtItsTemporaryFile", 0, Moment::kTemporaryCreated, false},
      {"BbsBlindly", 0, Moment::kBlindly, false},
      {"AreasAtTheLockFile", 1, Moment::kLockCreated, false},
      {"AreasAtItsTemporaryFile", 1, Moment::kTemporaryCreated, false},
      {"AreasBlindly", 1, Moment::kBlindly, false},
      {"PassAtTheLockFile", 3, Moment::kLockCreated, false},
      {"PassAtItsTemporaryFile", 3, Moment::kTemporaryCreated, false},
      {"PassBlindly", 3, Moment::kBlindly, false},
  };
  std::vector<AttackCase> cases = plain;
  for (AttackCase c : plain) {
    c.backup = true;
    cases.push_back(c);
  }
  return cases;
}

std::string attackCaseName(const testing::TestParamInfo<AttackCase>& info) { return label(info.param); }

INSTANTIATE_TEST_SUITE_P(Exchanged, ExchangeAttack, testing::ValuesIn(attackCases()), attackCaseName);

}  // namespace
}  // namespace b1tob2::test
